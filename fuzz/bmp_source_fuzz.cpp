// libFuzzer target: any file opened as a BMP either fails with Error or
// delivers every row, in bands of a few rows, each band shaped as promised.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/error.h"
#include "raster/bmp_source.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace fs = std::filesystem;
  static const fs::path path =
      fs::temp_directory_path() / ("bmp2pyr-bmp-fuzz-" + std::to_string(::getpid()) + ".bmp");
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  try {
    bmp2pyr::RasterOptions options;
    options.background = size % 3 == 0 ? 0xFFFFFF : 0x204060;
    const auto source = bmp2pyr::OpenBmp(path.string(), options);
    const bmp2pyr::RasterInfo& info = source->info();
    // Huge images (an RLE header may claim many blank pixels) take long to
    // deliver and teach nothing the small ones do not.
    if (int64_t{info.width} * info.height > (int64_t{1} << 22)) return 0;
    const int32_t band_rows = 1 + static_cast<int32_t>(size % 5);
    bmp2pyr::PixelBand band;
    uint32_t sum = 0;
    for (int32_t y = 0; y < info.height;) {
      const int32_t count = std::min(band_rows, info.height - y);
      source->ReadRows(count, band);
      if (band.rows != count || band.width != info.width ||
          band.bytesPerPixel != info.bytesPerPixel()) {
        std::abort();
      }
      for (int32_t k = 0; k < count; ++k) {
        const uint8_t* row = band.Row(k);
        for (size_t i = 0; i < size_t(info.width) * size_t(band.bytesPerPixel); ++i) sum += row[i];
      }
      y += count;
    }
    if (sum == 0xFFFFFFFFu) std::abort();  // keeps the reads
  } catch (const bmp2pyr::Error&) {
  }
  return 0;
}
