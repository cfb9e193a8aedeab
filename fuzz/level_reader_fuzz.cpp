// libFuzzer target: a pyramid folder made from the input, split before every
// "PYR03" into the level files 1.pyr, 2.pyr ... Opening, listing, reading and
// decoding tiles and composing a region either work or throw Error; nothing
// else may happen (no crash, no sanitizer report, no other exception).
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "pyramid/pyramid_reader.h"

namespace {

// A forged level may claim a tile of 65500 x 65500 pixels; the reader
// refuses a tile larger than its payload can hold before allocating it, so
// only the rows this target sizes itself (as the viewer does) are bounded
// here, by the check the viewer makes.
constexpr int64_t kMaxTilePixels = int64_t{1} << 20;
constexpr int kMaxLevels = 6;
constexpr int kMaxTilesPerLevel = 64;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace fs = std::filesystem;
  using namespace bmp2pyr;
  static const fs::path dir =
      fs::temp_directory_path() / ("bmp2pyr-level-fuzz-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);

  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  size_t start = 0;
  for (int level = 1; level <= kMaxLevels && start < bytes.size(); ++level) {
    size_t next = bytes.find("PYR03", start + 1);
    if (next == std::string_view::npos || level == kMaxLevels) next = bytes.size();
    std::ofstream(dir / (std::to_string(level) + ".pyr"), std::ios::binary)
        .write(bytes.data() + start, static_cast<std::streamsize>(next - start));
    start = next;
  }

  try {
    const Pyramid pyramid = Pyramid::Open((dir / "1.pyr").string());
    (void)pyramid.fullWidth();
    RgbImage image;
    std::vector<uint8_t> payload, bgrx;
    for (const PyramidLevel& level : pyramid.levels()) {
      for (int64_t i = 0; i < std::min<int64_t>(level.tileCount, kMaxTilesPerLevel); ++i) {
        try {
          pyramid.ReadTilePayload(level, i, payload);
          const PixelRect r = level.layout.tileCount() > i ? level.layout.TileRect(i) : PixelRect{};
          if (i % 2 == 0) {
            pyramid.DecodeTile(level, i, image);
          } else {  // the viewer's way: into rows the caller sized
            pyramid.CheckTileBound(level, i, kMaxTilePixels);
            bgrx.assign(size_t(r.width) * 4 * size_t(r.height), 0);
            pyramid.DecodeTileInto(level, i,
                                   {bgrx.data(), size_t(r.width) * 4, PixelTarget::Layout::kBgrx});
          }
        } catch (const Error&) {
        }
      }
      if (level.layout.columns > 0 && level.width() > 0 && level.height() > 0) {
        try {
          const PixelRect rect{level.width() / 3, level.height() / 4,
                               std::min(level.width() - level.width() / 3, 96),
                               std::min(level.height() - level.height() / 4, 96)};
          ComposeRegion(pyramid, level, rect, image);
        } catch (const Error&) {
        }
      }
    }
  } catch (const Error&) {
  }
  return 0;
}
