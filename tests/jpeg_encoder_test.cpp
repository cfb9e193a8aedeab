#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

#include "platform/error.h"
#include "pyramid/jpeg_encoder.h"

namespace bmp2pyr {
namespace {

// A smooth, not flat tile.
std::vector<uint32_t> Pixels(int32_t w, int32_t h) {
  std::vector<uint32_t> p(size_t(w) * h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      p[size_t(y) * w + x] = uint32_t(x * 2 % 256) | uint32_t((y * 3) % 256) << 8 |
                             uint32_t((x + y) % 256) << 16 | 0xAB000000u;  // top byte ignored
  return p;
}

// The same pixels in both layouts the encoder reads.
struct Tiles {
  explicit Tiles(const std::vector<uint32_t>& px, int32_t w, int32_t h) : colors(px) {
    for (uint32_t v : px) bgr.insert(bgr.end(), {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
    rgbx.width = bgr24.width = w;
    rgbx.height = bgr24.height = h;
    rgbx.layout = PixelLayout::kRgbx32;
    bgr24.layout = PixelLayout::kBgr24;
    for (int32_t y = 0; y < h; ++y) {
      rgbx.rows.push_back(reinterpret_cast<const uint8_t*>(&colors[size_t(y) * w]));
      bgr24.rows.push_back(&bgr[size_t(y) * w * 3]);
    }
  }
  std::vector<uint32_t> colors;
  std::vector<uint8_t> bgr;
  TilePixels rgbx, bgr24;
};

// What the library itself makes of the same pixels given as packed RGB with
// the documented settings: the bytes our tiles must have.
std::vector<uint8_t> Reference(const std::vector<uint32_t>& px, int32_t w, int32_t h, int quality,
                               bool gray) {
  std::vector<uint8_t> rgb;
  for (uint32_t v : px) rgb.insert(rgb.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16)});
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = w;
  c.image_height = h;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  if (gray) jpeg_set_colorspace(&c, JCS_GRAYSCALE);
  jpeg_start_compress(&c, TRUE);
  for (int32_t y = 0; y < h; ++y) {
    JSAMPROW row = &rgb[size_t(y) * w * 3];
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  std::vector<uint8_t> bytes(out, out + size);
  jpeg_destroy_compress(&c);
  std::free(out);
  return bytes;
}

// The payload of the first marker `code` (after its length field).
std::vector<uint8_t> Segment(std::span<const uint8_t> jpeg, uint8_t code, int nth = 0) {
  for (size_t i = 2; i + 4 <= jpeg.size();) {
    if (jpeg[i] != 0xFF) break;
    const size_t len = size_t(jpeg[i + 2]) << 8 | jpeg[i + 3];
    if (jpeg[i + 1] == code && nth-- == 0)
      return {jpeg.begin() + i + 4, jpeg.begin() + i + 2 + len};
    if (jpeg[i + 1] == 0xDA) break;  // scan data follows
    i += 2 + len;
  }
  return {};
}

TEST(JpegEncoder, BytesAreTheLibrarysForTheseSettings) {
  JpegEncoder encoder;  // one encoder across all cases: reuse must not leak state
  const struct {
    int32_t w, h;
    int quality;
    bool gray;
  } cases[] = {{110, 110, 50, false}, {60, 20, 50, false}, {60, 20, 50, true},
               {1, 1, 50, true},      {1, 1, 75, false},   {250, 175, 44, false},
               {17, 1, 100, true},    {33, 9, 1, false},   {110, 110, 50, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " q" +
                 std::to_string(c.quality) + (c.gray ? " gray" : ""));
    const auto px = Pixels(c.w, c.h);
    const Tiles tiles(px, c.w, c.h);
    const auto want = Reference(px, c.w, c.h, c.quality, c.gray);
    // Each layout twice: the second tile's tables come from the copy the
    // first one left, not from the library.
    for (const TilePixels* tile : {&tiles.rgbx, &tiles.rgbx, &tiles.bgr24, &tiles.bgr24}) {
      const auto got = encoder.Encode(*tile, c.quality, c.gray);
      EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.end()), want);
    }
  }
}

TEST(JpegEncoder, QualityToQuantisationTables) {
  // The library limits the quality to 1..100: 255 (the window's "-1") acts
  // as 100, 0 as 1; 44 is the window's "300".
  const struct {
    int quality;
    int lumaDc, chromaDc, lumaLast;
  } cases[] = {
      {50, 16, 17, 99}, {75, 8, 9, 50},     {10, 80, 85, 255},  {44, 18, 19, 112},
      {255, 1, 1, 1},   {0, 255, 255, 255}, {1, 255, 255, 255},
  };
  JpegEncoder encoder;
  const Tiles tiles(Pixels(16, 16), 16, 16);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.quality);
    const auto jpeg = encoder.Encode(tiles.bgr24, c.quality, false);
    const auto luma = Segment(jpeg, 0xDB, 0), chroma = Segment(jpeg, 0xDB, 1);
    ASSERT_EQ(luma.size(), 65u);  // Pq/Tq byte, then 64 8-bit values
    ASSERT_EQ(chroma.size(), 65u);
    EXPECT_EQ(luma[0], 0);
    EXPECT_EQ(chroma[0], 1);
    EXPECT_EQ(luma[1], c.lumaDc);
    EXPECT_EQ(chroma[1], c.chromaDc);
    EXPECT_EQ(luma[64], c.lumaLast);
  }
}

TEST(JpegEncoder, FrameLayoutForColourAndGrey) {
  JpegEncoder encoder;
  const Tiles tiles(Pixels(60, 20), 60, 20);
  const auto colour = encoder.Encode(tiles.rgbx, 50, false);
  ASSERT_EQ(colour[0], 0xFF);
  ASSERT_EQ(colour[1], 0xD8);
  EXPECT_EQ(colour[colour.size() - 2], 0xFF);
  EXPECT_EQ(colour[colour.size() - 1], 0xD9);
  const auto jfif = Segment(colour, 0xE0);
  ASSERT_GE(jfif.size(), 14u);
  EXPECT_EQ(std::string(jfif.begin(), jfif.begin() + 5), std::string("JFIF\0", 5));
  EXPECT_EQ(jfif[5], 1);  // version 1.01
  EXPECT_EQ(jfif[6], 1);
  EXPECT_EQ(jfif[7], 0);  // density unit 0, density 1 x 1
  EXPECT_EQ(jfif[9], 1);
  EXPECT_EQ(jfif[11], 1);
  // Baseline frame: precision 8, height, width, 3 components 1/2/3 with
  // luminance 2x2 and chrominance 1x1 (4:2:0).
  const auto sof = Segment(colour, 0xC0);
  EXPECT_EQ(sof, (std::vector<uint8_t>{8, 0, 20, 0, 60, 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1}));
  EXPECT_TRUE(Segment(colour, 0xC2).empty());  // not progressive
  EXPECT_TRUE(Segment(colour, 0xDD).empty());  // no restart interval

  const auto grey = encoder.Encode(tiles.rgbx, 50, true);
  EXPECT_EQ(Segment(grey, 0xC0), (std::vector<uint8_t>{8, 0, 20, 0, 60, 1, 1, 0x11, 0}));
}

TEST(JpegEncoder, DecodesToTheSourcePixels) {
  const int32_t w = 40, h = 24;
  const auto px = Pixels(w, h);
  JpegEncoder encoder;
  const Tiles tiles(px, w, h);
  const auto jpeg = encoder.Encode(tiles.bgr24, 100, false);
  jpeg_decompress_struct d;
  jpeg_error_mgr err;
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, jpeg.data(), jpeg.size());
  jpeg_read_header(&d, TRUE);
  d.out_color_space = JCS_RGB;
  jpeg_start_decompress(&d);
  ASSERT_EQ(d.output_width, JDIMENSION(w));
  ASSERT_EQ(d.output_height, JDIMENSION(h));
  std::vector<uint8_t> row(size_t(w) * 3);
  int worst = 0;
  for (int32_t y = 0; y < h; ++y) {
    JSAMPROW r = row.data();
    jpeg_read_scanlines(&d, &r, 1);
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t v = px[size_t(y) * w + x];
      for (int ch = 0; ch < 3; ++ch) {
        worst =
            std::max(worst, std::abs(int(row[size_t(x) * 3 + ch]) - int((v >> (8 * ch)) & 0xFF)));
      }
    }
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  EXPECT_LE(worst, 6);  // red, green, blue in the right places, only coding loss
}

TEST(JpegEncoder, LibraryErrorsBecomeErrorsAndTheEncoderGoesOn) {
  JpegEncoder encoder;
  const Tiles wide(std::vector<uint32_t>(65501, 0x00336699), 65501, 1);
  try {
    encoder.Encode(wide.bgr24, 50, false);
    FAIL() << "no error";
  } catch (const Error& e) {
    // The library's own message code and text.
    EXPECT_EQ(std::string(e.what()), "JPEG error #" + std::to_string(JERR_IMAGE_TOO_BIG) +
                                         ": Maximum supported image dimension is 65500 pixels");
  }
  const auto px = Pixels(8, 8);
  const auto after = encoder.Encode(Tiles(px, 8, 8).rgbx, 50, false);
  EXPECT_EQ(std::vector<uint8_t>(after.begin(), after.end()), Reference(px, 8, 8, 50, false));
}

}  // namespace
}  // namespace bmp2pyr
