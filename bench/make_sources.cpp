// make_sources IN.bmp OUT_PREFIX: the pixels of a 24-bit BMP written as the
// sources the format benchmark converts, each with its own library:
//   OUT_PREFIX-32.bmp            32-bit BMP (BI_RGB, the fourth byte unused)
//   OUT_PREFIX-tiled-lzw.tif     TIFF, 256 x 256 tiles, LZW
//   OUT_PREFIX-strip-deflate.tif TIFF, strips of 16 rows, Deflate
//   OUT_PREFIX.png               PNG, zlib level 6, not interlaced
//   OUT_PREFIX.jpg               baseline JPEG, quality 90
//   OUT_PREFIX-restart.jpg       the same with a restart marker every MCU row
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

#include "platform/error.h"
#include "platform/file.h"
#include "raster/bmp_header.h"
#include "raster/bmp_source.h"

namespace {

using bmp2pyr::Error;

// Every row of the source, top to bottom, as red, green, blue.
class RgbRows {
 public:
  // Rows come out once and in order, top to bottom, so each writer below builds its own reader to
  // start again at the first row.
  explicit RgbRows(const std::string& path) : source_(bmp2pyr::OpenBmp(path)) {
    // Next() moves bytes in groups of three, so any other pixel size is refused before a row is
    // read.
    if (source_->info().bytesPerPixel() != 3) throw Error(path + ": a 24-bit BMP is needed");
    row_.resize(static_cast<size_t>(width()) * 3);
  }
  int32_t width() const { return source_->info().width; }
  int32_t height() const { return source_->info().height; }
  // The returned pointer is to row_, which the next call overwrites: use or copy the row before
  // asking for another. Callers ask for at most height() rows.
  const uint8_t* Next() {
    source_->ReadRows(1, band_);
    const uint8_t* bgr = band_.Row(0);
    // The band holds blue, green, red; swapping the outer two gives the order the TIFF, PNG and
    // JPEG writers declare. Bytes 10, 20, 30 become 30, 20, 10.
    for (size_t i = 0; i < row_.size(); i += 3) {
      row_[i] = bgr[i + 2];
      row_[i + 1] = bgr[i + 1];
      row_[i + 2] = bgr[i];
    }
    return row_.data();
  }

 private:
  std::unique_ptr<bmp2pyr::RowSource> source_;
  bmp2pyr::PixelBand band_;
  std::vector<uint8_t> row_;
};

void WriteBmp32(const std::string& in, const std::string& out) {
  RgbRows rows(in);
  // BMP rows are padded to a multiple of four bytes, which four bytes a pixel always meet: width 5
  // gives 20 and no padding, where 24-bit rows would need 15 rounded up to 16.
  const uint32_t stride = static_cast<uint32_t>(rows.width()) * 4;
  bmp2pyr::BmpHeader header;
  header.infoHeaderSize = 40;
  header.pixelDataOffset = bmp2pyr::kBmpFileHeaderBytes + header.infoHeaderSize;
  header.fileSize =
      static_cast<uint32_t>(header.pixelDataOffset + uint64_t{stride} * rows.height());
  header.imageWidth = rows.width();
  header.imageHeight = rows.height();
  header.topDown = true;  // written as read
  header.bitsPerPixel = 32;
  header.compression = bmp2pyr::BmpCompression::kRgb;
  const std::vector<uint8_t> head = bmp2pyr::EncodeBmpHeader(header);
  bmp2pyr::WritableFile file = bmp2pyr::WritableFile::CreateOrTruncate(out);
  bmp2pyr::BufferedWriter writer(file);
  writer.Write(head);
  std::vector<uint8_t> row(stride);
  for (int32_t y = 0; y < rows.height(); ++y) {
    const uint8_t* rgb = rows.Next();
    for (int32_t x = 0; x < rows.width(); ++x) {
      // Back to the blue, green, red order that BMP stores, undoing the swap in Next().
      row[4 * x] = rgb[3 * x + 2];
      row[4 * x + 1] = rgb[3 * x + 1];
      row[4 * x + 2] = rgb[3 * x];
      row[4 * x + 3] = 0;
    }
    writer.Write(row);
  }
  // The writer buffers, so what it still holds has to reach the file before the file is closed.
  writer.Flush();
  file.Close();
}

// The tags describe how the pixels are laid out and packed, so they are all set before the first
// tile or row is written.
void WriteTiff(const std::string& in, const std::string& out, bool tiled, uint16_t compression) {
  RgbRows rows(in);
  TIFF* tif = TIFFOpen(out.c_str(), "w");
  if (!tif) throw Error(out + ": cannot create");
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(rows.width()));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(rows.height()));
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
  const size_t row_bytes = static_cast<size_t>(rows.width()) * 3;
  if (tiled) {
    constexpr uint32_t kTile = 256;
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, kTile);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, kTile);
    // The source gives whole rows while a tile spans 256 of them, so a full band of rows is
    // gathered first and then cut into tiles from left to right.
    std::vector<uint8_t> band(row_bytes * kTile);
    std::vector<uint8_t> tile(kTile * kTile * 3);
    for (int32_t y0 = 0; y0 < rows.height(); y0 += kTile) {
      // The last band may be short: 600 rows make bands of 256, 256 and 88.
      const int32_t count = std::min<int32_t>(kTile, rows.height() - y0);
      for (int32_t k = 0; k < count; ++k) std::memcpy(&band[k * row_bytes], rows.Next(), row_bytes);
      for (int32_t x0 = 0; x0 < rows.width(); x0 += kTile) {
        // Tiles are written at full size even at the right and bottom edges. Without the clearing,
        // the part beyond the image would keep pixels of the tile before. At width 600 the third
        // tile gets 88 columns of image and 168 of zeros.
        std::fill(tile.begin(), tile.end(), 0);
        const int32_t across = std::min<int32_t>(kTile, rows.width() - x0);
        for (int32_t k = 0; k < count; ++k) {
          // A tile row is 768 bytes whatever the image width, while band rows are row_bytes apart;
          // the tile at x0 = 256 starts 768 bytes into each band row.
          std::memcpy(&tile[k * kTile * 3], &band[k * row_bytes + size_t(x0) * 3],
                      size_t(across) * 3);
        }
        if (TIFFWriteTile(tif, tile.data(), uint32_t(x0), uint32_t(y0), 0, 0) < 0) {
          throw Error(out + ": cannot write a tile");
        }
      }
    }
  } else {
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16);
    for (int32_t y = 0; y < rows.height(); ++y) {
      // Rows go in ascending order, as compressed strips require; libtiff closes a strip after
      // every 16 rows, and the last one may hold fewer.
      if (TIFFWriteScanline(tif, const_cast<uint8_t*>(rows.Next()), uint32_t(y), 0) < 0) {
        throw Error(out + ": cannot write a row");
      }
    }
  }
  // Closing also writes the buffered data and the directory that makes the file readable.
  TIFFClose(tif);
}

void WritePng(const std::string& in, const std::string& out) {
  RgbRows rows(in);
  FILE* f = std::fopen(out.c_str(), "wb");
  if (!f) throw Error(out + ": cannot create");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // With no error handler given, libpng reports a failure by jumping back here, so this point must
  // be set before the first call that writes.
  if (setjmp(png_jmpbuf(png))) throw Error(out + ": cannot write the PNG");
  png_init_io(png, f);
  png_set_compression_level(png, 6);
  png_set_IHDR(png, info, uint32_t(rows.width()), uint32_t(rows.height()), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // Without interlacing a single pass over the rows is enough, which suits a source that cannot go
  // back.
  for (int32_t y = 0; y < rows.height(); ++y) png_write_row(png, rows.Next());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
}

void WriteJpeg(const std::string& in, const std::string& out, int restart_rows = 0) {
  RgbRows rows(in);
  FILE* f = std::fopen(out.c_str(), "wb");
  if (!f) throw Error(out + ": cannot create");
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  // The error manager has to be in place before the compressor is created, since creation itself
  // may report an error.
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, f);
  cinfo.image_width = JDIMENSION(rows.width());
  cinfo.image_height = JDIMENSION(rows.height());
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  // The defaults depend on in_color_space, so that is set first; they also reset quality and
  // restart interval, so those are set after.
  jpeg_set_defaults(&cinfo);
  // TRUE holds the quantization values to the 8 bits baseline JPEG allows.
  jpeg_set_quality(&cinfo, 90, TRUE);
  // 0 writes no restart markers; 1 puts one after each row of MCUs, whatever the width.
  cinfo.restart_in_rows = restart_rows;
  jpeg_start_compress(&cinfo, TRUE);
  // The library advances next_scanline by the one row written, keeping it in step with Next().
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<uint8_t*>(rows.Next());
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_sources IN.bmp OUT_PREFIX\n");
    return 2;
  }
  const std::string in = argv[1], prefix = argv[2];
  try {
    // Each call opens the source anew. The first Error ends the run with status 1, and files
    // already finished stay.
    WriteBmp32(in, prefix + "-32.bmp");
    WriteTiff(in, prefix + "-tiled-lzw.tif", true, COMPRESSION_LZW);
    WriteTiff(in, prefix + "-strip-deflate.tif", false, COMPRESSION_ADOBE_DEFLATE);
    WritePng(in, prefix + ".png");
    WriteJpeg(in, prefix + ".jpg");
    WriteJpeg(in, prefix + "-restart.jpg", 1);
  } catch (const Error& e) {
    std::fprintf(stderr, "make_sources: %s\n", e.what());
    return 1;
  }
  return 0;
}
