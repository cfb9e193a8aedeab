// png_jpeg_tool: the two halves of the PNG and JPEG source benchmark that
// do not go through the converter.
//   png_jpeg_tool png SOURCE.bmp OUT.png   writes the BMP's pixels as an 8-bit
//                                          RGB PNG (zlib level 6), a row at a time
//   png_jpeg_tool decode FILE              decodes a PNG or JPEG with its own
//                                          library, alone, on one thread, into
//                                          one row buffer (a null sink), and
//                                          prints the seconds it took
#include <png.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "raster/open_raster.h"

namespace {

int WritePng(const char* source_path, const char* out_path) {
  const auto source = bmp2pyr::OpenRaster(source_path);
  const bmp2pyr::RasterInfo& info = source->info();
  if (info.bytesPerPixel() != 3) {
    std::fprintf(stderr, "png_jpeg_tool: %s is no 24-bit image\n", source_path);
    return 1;
  }
  FILE* out = std::fopen(out_path, "wb");
  if (!out) {
    std::perror(out_path);
    return 1;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop png_info = png_create_info_struct(png);
  png_init_io(png, out);
  png_set_compression_level(png, 6);
  png_set_IHDR(png, png_info, info.width, info.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, png_info);
  png_set_bgr(png);  // the band holds blue, green, red
  bmp2pyr::PixelBand band;
  for (int32_t y = 0; y < info.height; y += 64) {
    const int32_t count = std::min(64, info.height - y);
    source->ReadRows(count, band);
    for (int32_t k = 0; k < count; ++k) png_write_row(png, band.Row(k));
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &png_info);
  return std::fclose(out) == 0 ? 0 : 1;
}

void DecodePng(FILE* in) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, in);
  png_read_info(png, info);
  png_set_bgr(png);
  png_read_update_info(png, info);
  std::vector<uint8_t> row(png_get_rowbytes(png, info));
  for (uint32_t y = 0; y < png_get_image_height(png, info); ++y)
    png_read_row(png, row.data(), nullptr);
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
}

void DecodeJpeg(FILE* in) {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_decompress(&cinfo);
  jpeg_stdio_src(&cinfo, in);
  jpeg_read_header(&cinfo, TRUE);
  cinfo.out_color_space = JCS_EXT_BGR;
  jpeg_start_decompress(&cinfo);
  std::vector<uint8_t> row(static_cast<size_t>(cinfo.output_width) * 3);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW p = row.data();
    jpeg_read_scanlines(&cinfo, &p, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
}

int Decode(const char* path) {
  FILE* in = std::fopen(path, "rb");
  if (!in) {
    std::perror(path);
    return 1;
  }
  unsigned char magic[2] = {};
  if (std::fread(magic, 1, 2, in) != 2) return 1;
  std::rewind(in);
  const auto start = std::chrono::steady_clock::now();
  if (magic[0] == 0x89) {
    DecodePng(in);
  } else {
    DecodeJpeg(in);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::fclose(in);
  std::printf("%.3f\n", seconds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "png") == 0) return WritePng(argv[2], argv[3]);
  if (argc == 3 && std::strcmp(argv[1], "decode") == 0) return Decode(argv[2]);
  std::fprintf(stderr, "usage: png_jpeg_tool png SOURCE.bmp OUT.png | png_jpeg_tool decode FILE\n");
  return 2;
}
