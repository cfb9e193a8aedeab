// libFuzzer target: any file opened as a TIFF either fails with Error or has
// all its rows read, in small bands, on one thread or on two; nothing else
// may escape (no crash, no other exception, no read outside a buffer under
// the sanitizers).
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/error.h"
#include "platform/work_gang.h"
#include "raster/tiff_source.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace fs = std::filesystem;
  static const std::string path =
      (fs::temp_directory_path() / ("bmp2pyr-tiff-fuzz-" + std::to_string(::getpid()) + ".tif"))
          .string();
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  const uint8_t last = size > 0 ? data[size - 1] : 0;
  // Half the inputs are read as two jobs read them: a second thread decodes
  // pieces of each chunk on a handle of its own.
  const bool two_jobs = (last / 3) % 2 == 1;
  bmp2pyr::WorkGang gang(2);
  std::atomic<bool> done{false};
  std::thread helper;
  try {
    bmp2pyr::RasterOptions options;
    options.page = last % 3;  // now and then a page past the first
    const auto source = bmp2pyr::OpenTiff(path, options);
    const bmp2pyr::RasterInfo& info = source->info();
    // Codes such as CCITT's or ZSTD's let a few bytes declare a huge image;
    // reading those rows only spends the fuzzer's time.
    if (int64_t{info.width} * info.height > (int64_t{1} << 22)) return 0;
    if (two_jobs) {
      source->ShareDecoding(&gang);
      helper = std::thread([&] { gang.HelpUntil([&] { return done.load(); }); });
    }
    bmp2pyr::PixelBand band;
    try {
      for (int32_t y = 0; y < info.height; y += 7)
        source->ReadRows(std::min(7, info.height - y), band);
    } catch (const bmp2pyr::Error&) {
    }
    if (helper.joinable()) {
      done = true;
      gang.Wake();
      helper.join();
    }
  } catch (const bmp2pyr::Error&) {
  }
  return 0;
}
