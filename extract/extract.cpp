#include "extract/extract.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "extract/image_writer.h"
#include "georef/georef_file.h"
#include "georef/world_file.h"
#include "platform/error.h"
#include "platform/file.h"
#include "pyramid/pyramid_reader.h"

namespace bmp2pyr::cli {
namespace {

// One output file written under a temporary name in its folder and renamed
// to its own name on Commit(); removed by the destructor otherwise.
class StagedFile {
 public:
  explicit StagedFile(const std::string& final_path) : final_(final_path) {
    const std::filesystem::path p(final_path);
    std::string name = ".";  // (built up: GCC 12 warns falsely about "." + string)
    name += p.filename().string();
    name += ".tmp-" + std::to_string(::getpid());
    temp_ = (p.parent_path() / name).string();
    ::unlink(temp_.c_str());  // a leftover of a killed run with our pid
  }
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  ~StagedFile() {
    if (!committed_) ::unlink(temp_.c_str());
  }
  const std::string& temp() const { return temp_; }
  void Commit() {
    if (::rename(temp_.c_str(), final_.c_str()) != 0) {
      throw Error(final_, std::string("cannot put the file in place: ") + std::strerror(errno));
    }
    committed_ = true;
  }

 private:
  std::string final_;
  std::string temp_;
  bool committed_ = false;
};

// The most a band of the picture may take: a row of 256-pixel tiles across a
// level 349,000 pixels wide.
constexpr int64_t kBandBudgetBytes = int64_t{256} << 20;

const PyramidLevel& LevelOf(const Pyramid& pyramid, int number, bool fill_damaged) {
  const PyramidLevel* level = pyramid.FindLevel(number);
  if (!level) {
    throw Error(pyramid.folder(), "no level " + std::to_string(number) + " (levels " +
                                      std::to_string(pyramid.levels().front().number) + " to " +
                                      std::to_string(pyramid.levels().back().number) + ")");
  }
  // What pyrtool info calls invalid is not read: a level is valid for both or
  // for neither.
  // Filling damaged tiles needs the grid they lie in.
  const bool fillable = fill_damaged && level->layout.columns > 0;
  if (!level->valid() && !fillable) throw Error(level->path, level->problems.front());
  return *level;
}

// Where the rectangle `rect` of `level` lies on the map, when the pyramid
// keeps its georeference; a georef.json that cannot be read is a warning.
std::optional<Georeference> PlaceOf(const Pyramid& pyramid, const PyramidLevel& level,
                                    const PixelRect& rect, std::vector<std::string>& warnings) {
  std::optional<PyramidGeoref> kept;
  try {
    kept = ReadGeorefFile(pyramid.folder());
  } catch (const Error& e) {
    warnings.push_back(std::string(e.what()) + "; the picture is written without georeference");
  }
  if (!kept) return std::nullopt;
  Georeference place = kept->georef;
  place.transform =
      RegionTransform(ScaledTransform(place.transform, LevelScale(level.number)), rect.x, rect.y);
  return place;
}

// The world file of a picture at `out` placed by `place`, written under a
// temporary name; Commit() after the picture's.
std::unique_ptr<StagedFile> StageWorldFile(const std::string& out, const Georeference& place) {
  const std::string name = WorldFileNameFor(out);
  auto staged = std::make_unique<StagedFile>(name);
  WritableFile file = WritableFile::CreateExclusive(staged->temp(), name);
  const std::string text = WorldFileText(place.transform);
  file.WriteAll({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
  file.Close();
  return staged;
}

ExtractResult WriteTile(const Pyramid& pyramid, const PyramidLevel& level, int64_t index,
                        const std::string& out) {
  std::vector<uint8_t> payload;
  pyramid.ReadTilePayload(level, index, payload);
  if (payload.empty()) {
    throw Error(level.path, "tile " + std::to_string(index) + ": no pixels (its payload is empty)");
  }
  ExtractResult result;
  const PixelRect r = level.layout.TileRect(index);
  const std::optional<Georeference> place = PlaceOf(pyramid, level, r, result.warnings);
  StagedFile staged(out);
  WritableFile file = WritableFile::CreateExclusive(staged.temp(), out);
  file.WriteAll(payload);
  file.Close();
  // The payload is a JPEG stream as stored: its place goes in a world file.
  const std::unique_ptr<StagedFile> world = place ? StageWorldFile(out, *place) : nullptr;
  staged.Commit();
  if (world) {
    world->Commit();
    result.georeferenced = true;
    result.worldFile = WorldFileNameFor(out);
  }
  result.out = out;
  result.width = r.width;
  result.height = r.height;
  result.payloadBytes = static_cast<int64_t>(payload.size());
  return result;
}

}  // namespace

ExtractResult Extract(const ExtractRequest& request) {
  ImageFormat format;
  if (!ImageFormatOf(request.out, format)) {
    throw Error(request.out, "unknown picture type (use .png, .jpg, .tif or .bmp)");
  }
  const Pyramid pyramid = Pyramid::Open(request.pyramid);
  const PyramidLevel& level = LevelOf(pyramid, request.level, request.fillDamaged && !request.tile);
  if (request.tile) return WriteTile(pyramid, level, *request.tile, request.out);

  const PixelRect rect = request.region.value_or(PixelRect{0, 0, level.width(), level.height()});
  ExtractResult result;
  result.out = request.out;
  result.levelPath = level.path;
  result.width = rect.width;
  result.height = rect.height;
  RgbImage band;
  // The rectangle is checked before any file is made.
  const PixelRect inside = Intersect(rect, {0, 0, level.width(), level.height()});
  if (rect.empty() || inside.width != rect.width || inside.height != rect.height) {
    try {
      ComposeRegion(pyramid, level, rect, band);  // throws the message for it
    } catch (const Error& e) {
      throw RegionOutsideLevel(e.file(), e.detail());
    }
  }
  const std::optional<Georeference> place = PlaceOf(pyramid, level, rect, result.warnings);
  StagedFile staged(request.out);
  const auto writer = MakeImageWriter(format, staged.temp(), request.out, rect.width, rect.height,
                                      place ? &*place : nullptr);
  const std::unique_ptr<StagedFile> world =
      place && format != ImageFormat::kTiff ? StageWorldFile(request.out, *place) : nullptr;
  const int32_t edge = std::max(level.layout.tileEdge, 1);
  // A band past the budget is cut into fewer rows, decoding its tiles once a
  // part: tiles without pixels cost nothing in the file, so a few bytes can
  // name a level whose row of tiles would not fit in memory.
  const int64_t row_bytes = int64_t{rect.width} * 3;
  const auto budget_rows =
      static_cast<int32_t>(std::clamp<int64_t>(kBandBudgetBytes / row_bytes, 1, edge));
  for (int32_t y = rect.y; y < rect.y + rect.height;) {
    // Down to the next tile row boundary: each band decodes a row of tiles once.
    const int32_t band_end =
        std::min({rect.y + rect.height, (y / edge + 1) * edge, y + budget_rows});
    const ComposeResult r = ComposeRegion(pyramid, level, {rect.x, y, rect.width, band_end - y},
                                          band, {0, 0, 0}, request.fillDamaged);
    // The first band of a tile row touches all of its tiles: counted once.
    if (y == rect.y || y % edge == 0) {
      result.tilesWithoutPixels += r.tilesWithoutPixels;
      result.damagedTiles.insert(result.damagedTiles.end(), r.damaged.begin(), r.damaged.end());
    }
    writer->WriteRows(band);
    y = band_end;
  }
  writer->Finish();
  staged.Commit();
  result.georeferenced = place.has_value();
  if (world) {
    world->Commit();
    result.worldFile = WorldFileNameFor(request.out);
  }
  return result;
}

}  // namespace bmp2pyr::cli
