#pragma once

// Writes small JPEG files with libjpeg, in any colour space it codes, from
// the samples given, for the JPEG source's tests and fuzz seeds.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

namespace bmp2pyr::testing {

struct JpegRecipe {
  int width = 1;
  int height = 1;
  J_COLOR_SPACE input = JCS_RGB;     // what `samples` hold: JCS_GRAYSCALE, JCS_RGB, JCS_CMYK
  J_COLOR_SPACE stored = JCS_YCbCr;  // what the file holds
  bool adobeMarker = false;          // the APP14 marker CMYK files from Adobe carry
  bool progressive = false;
  bool arithmetic = false;
  int quality = 100;
  bool subsampled = false;            // libjpeg's default sampling (YCbCr: chroma halved both ways)
  int restartRows = 0;                // a restart marker every so many MCU rows
  std::vector<uint8_t> samples = {};  // width * height * components, rows top first
};

// The file's bytes. Every component at full resolution unless `subsampled`,
// so what comes back differs from `samples` only by the DCT's rounding.
inline std::vector<uint8_t> MakeJpeg(const JpegRecipe& r) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = static_cast<JDIMENSION>(r.width);
  cinfo.image_height = static_cast<JDIMENSION>(r.height);
  cinfo.input_components = r.input == JCS_GRAYSCALE ? 1 : r.input == JCS_CMYK ? 4 : 3;
  cinfo.in_color_space = r.input;
  jpeg_set_defaults(&cinfo);
  jpeg_set_colorspace(&cinfo, r.stored);
  for (int i = 0; i < cinfo.num_components && !r.subsampled; ++i) {
    cinfo.comp_info[i].h_samp_factor = 1;
    cinfo.comp_info[i].v_samp_factor = 1;
  }
  cinfo.restart_in_rows = r.restartRows;
  cinfo.write_Adobe_marker = r.adobeMarker;
  cinfo.arith_code = r.arithmetic;
  jpeg_set_quality(&cinfo, r.quality, TRUE);
  if (r.progressive) jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  const size_t row_bytes = static_cast<size_t>(r.width) * cinfo.input_components;
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<uint8_t*>(r.samples.data()) + cinfo.next_scanline * row_bytes;
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::vector<uint8_t> out(buffer, buffer + size);
  std::free(buffer);
  return out;
}

// A progressive JPEG of `side` x `side` pixels that decodes without a
// warning from very few bytes: YCbCr with Y at full resolution (sampling
// 4 x 4), Cb and Cr at a quarter each way; Y and Cr are never coded, and one
// DC scan codes each 8 x 8 block of Cb (32 x 32 pixels) in one bit. It
// claims about 8192 pixels a byte, where real files hold at most 512, and
// libjpeg holds coefficients for every block of all three.
inline std::vector<uint8_t> ProgressiveBomb(uint16_t side) {
  const auto hi = [](unsigned v) { return static_cast<uint8_t>(v >> 8); };
  const auto lo = [](unsigned v) { return static_cast<uint8_t>(v); };
  std::vector<uint8_t> out = {0xFF, 0xD8};
  // One quantisation table of ones.
  out.insert(out.end(), {0xFF, 0xDB, 0, 67, 0});
  out.insert(out.end(), 64, 1);
  // SOF2: 8 bits, side x side, component 1 sampled 4 x 4, 2 and 3 1 x 1.
  out.insert(out.end(), {0xFF, 0xC2, 0, 17, 8, hi(side), lo(side), hi(side), lo(side), 3, 1, 0x44,
                         0, 2, 0x11, 0, 3, 0x11, 0});
  // A DC table of one code, "0", for category 0 (a difference of nothing).
  out.insert(out.end(), {0xFF, 0xC4, 0, 20, 0x00, 1});
  out.insert(out.end(), 15, 0);
  out.push_back(0);
  // A DC scan of component 2 alone, then a bit for each of its blocks.
  out.insert(out.end(), {0xFF, 0xDA, 0, 8, 1, 2, 0x00, 0, 0, 0x00});
  const uint64_t blocks_across = (side + 31) / 32;
  out.insert(out.end(), (blocks_across * blocks_across + 7) / 8, 0);
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

}  // namespace bmp2pyr::testing
