// decode_alone FILE: decodes every pixel of a BMP, TIFF, PNG or JPEG with
// the format's own library, one thread, into nothing: the time a format
// costs before any pyramid work, which the format benchmark sets the
// conversion's time against. A BMP has no library: its decode is reading it.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

namespace {

// Keeps the compiler from dropping the decode.
volatile uint8_t sink;

int ReadWhole(const char* path) {
  const int fd = ::open(path, O_RDONLY);
  if (fd < 0) return 1;
  std::vector<uint8_t> buffer(size_t{1} << 20);
  ssize_t got;
  while ((got = ::read(fd, buffer.data(), buffer.size())) > 0) sink = buffer[0];
  ::close(fd);
  return got < 0;
}

int DecodeTiff(const char* path) {
  // Read, not mapped, as the converter reads it: a mapped file counts in
  // the peak RSS.
  TIFF* tif = TIFFOpen(path, "rm");
  if (!tif) return 1;
  const bool tiled = TIFFIsTiled(tif);
  const tmsize_t size = tiled ? TIFFTileSize(tif) : TIFFStripSize(tif);
  std::vector<uint8_t> buffer(static_cast<size_t>(size));
  const uint32_t pieces = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  for (uint32_t i = 0; i < pieces; ++i) {
    const tmsize_t got = tiled ? TIFFReadEncodedTile(tif, i, buffer.data(), size)
                               : TIFFReadEncodedStrip(tif, i, buffer.data(), size);
    if (got < 0) return 1;
    sink = buffer[0];
  }
  TIFFClose(tif);
  return 0;
}

int DecodePng(const char* path) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return 1;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) return 1;
  png_init_io(png, f);
  png_read_info(png, info);
  std::vector<uint8_t> row(png_get_rowbytes(png, info));
  const uint32_t height = png_get_image_height(png, info);
  for (uint32_t y = 0; y < height; ++y) {
    png_read_row(png, row.data(), nullptr);
    sink = row[0];
  }
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(f);
  return 0;
}

int DecodeJpeg(const char* path) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return 1;
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_decompress(&cinfo);
  jpeg_stdio_src(&cinfo, f);
  jpeg_read_header(&cinfo, TRUE);
  cinfo.out_color_space = JCS_EXT_BGR;  // what the builder takes
  jpeg_start_decompress(&cinfo);
  std::vector<uint8_t> row(static_cast<size_t>(cinfo.output_width) * cinfo.output_components);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW p = row.data();
    jpeg_read_scanlines(&cinfo, &p, 1);
    sink = row[0];
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  std::fclose(f);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: decode_alone FILE\n");
    return 2;
  }
  uint8_t head[8] = {};
  FILE* f = std::fopen(argv[1], "rb");
  if (!f || std::fread(head, 1, sizeof head, f) != sizeof head) return 1;
  std::fclose(f);
  TIFFSetWarningHandler(nullptr);
  if (head[0] == 'B' && head[1] == 'M') return ReadWhole(argv[1]);
  if (std::memcmp(head, "II", 2) == 0 || std::memcmp(head, "MM", 2) == 0)
    return DecodeTiff(argv[1]);
  if (std::memcmp(head, "\x89PNG", 4) == 0) return DecodePng(argv[1]);
  if (head[0] == 0xFF && head[1] == 0xD8) return DecodeJpeg(argv[1]);
  std::fprintf(stderr, "decode_alone: %s: not a BMP, TIFF, PNG or JPEG\n", argv[1]);
  return 1;
}
