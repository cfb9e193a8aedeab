// The PMTiles writer: one archive, tiles in tile-id order, each distinct
// tile stored once.
//
// Layout: header and root directory (and the metadata when it fits) in the
// first 16384 bytes, the tile data from byte 16384, then the metadata
// (when it did not fit) and the leaf directories. The directories are
// known only once every tile's length is, so the tiles are written first,
// in one pass, and the header and root last into the room kept for them;
// bytes of that room they leave unused stay zero, which no reader looks at.
#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "export/export_parts.h"
#include "export/pmtiles_format.h"
#include "platform/error.h"
#include "platform/path.h"
#include "platform/staged_output.h"
#include "web/documents.h"
#include "web/tile_render.h"

namespace bmp2pyr {
namespace {

struct Planned {
  uint64_t id = 0;
  int z = 0;
  int64_t x = 0, y = 0;
};

// Every tile of every zoom, the very tiles pyrtool serve answers, by tile id.
std::vector<Planned> PlanTiles(const WebPyramid& web) {
  std::vector<Planned> tiles;
  // Levels past zoom 0 (one tile already) have no XYZ address.
  for (int z = std::max(0, web.MinZoom()); z <= web.MaxZoom(); ++z) {
    const XyzGrid grid = XyzTilesAt(web, z);
    for (int64_t y = 0; y < grid.rows; ++y) {
      for (int64_t x = 0; x < grid.columns; ++x) {
        tiles.push_back({PmtilesTileId(z, uint64_t(x), uint64_t(y)), z, x, y});
      }
    }
  }
  std::sort(tiles.begin(), tiles.end(),
            [](const Planned& a, const Planned& b) { return a.id < b.id; });
  return tiles;
}

// The key of a tile's bytes for finding earlier copies (which are then
// compared whole): the standard library's hash, eight bytes a step, where
// a byte-at-a-time hash took a sixth of an export's CPU time.
uint64_t ContentKey(std::span<const uint8_t> bytes) {
  return std::hash<std::string_view>{}(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

int32_t E7(double degrees) { return static_cast<int32_t>(std::lround(degrees * 1e7)); }
// Latitude of the Web Mercator row at fraction `f` of the world from the top.
double LatitudeAt(double f) {
  const double pi = 3.14159265358979323846;
  return std::atan(std::sinh(pi * (1 - 2 * f))) * 180 / pi;
}

}  // namespace

ExportResult WritePmtiles(const ExportJob& job) {
  const WebPyramid& web = job.web;
  const std::string out = WithoutTrailingSlashes(job.request.out);
  const std::string folder = FolderOfPath(out);
  const std::string file_name = out.substr(out.rfind('/') + 1);
  if (!IsExportName(file_name)) {
    throw Error(out, "--out names no file for the archive");
  }
  StagedOutput staged(folder, [file_name](std::string_view name) {
    return name == file_name || name == "index.html";
  });
  // Read and written: identical tiles are found by reading earlier ones back.
  ReadWriteFile& file = staged.CreateReadWrite(file_name);
  const std::string page = ViewerPageOf(job, file_name);

  const std::vector<Planned> planned = PlanTiles(web);
  WebTileRenderer renderer(job.pyramid, job.look);
  std::vector<PmtilesEntry> entries;
  struct Content {
    uint64_t offset;
    uint32_t length;
  };
  std::unordered_multimap<uint64_t, Content> contents;
  std::vector<uint8_t> earlier;
  ExportResult result;
  uint64_t data_length = 0;
  uint64_t synced_early = 0;
  for (const Planned& p : planned) {
    const std::optional<WebTile> tile = XyzTile(web, p.z, p.x, p.y);
    if (!tile)
      throw Error(out, "tile " + std::to_string(p.z) + "/" + std::to_string(p.x) + "/" +
                           std::to_string(p.y) + " has no answer");
    const std::span<const uint8_t> bytes = renderer.Bytes(*tile);
    if (tile->kind == WebTile::Kind::kDerived) ++result.derivedTiles;
    // The same bytes stored before are pointed at, not stored again.
    const uint64_t hash = ContentKey(bytes);
    std::optional<Content> found;
    const auto [first, last] = contents.equal_range(hash);
    for (auto it = first; it != last && !found; ++it) {
      if (it->second.length != bytes.size()) continue;
      earlier.resize(bytes.size());
      file.ReadExactAt(kPmtilesRootReach + it->second.offset, earlier);
      if (std::equal(earlier.begin(), earlier.end(), bytes.begin())) found = it->second;
    }
    if (!found) {
      found = Content{data_length, static_cast<uint32_t>(bytes.size())};
      file.WriteAllAt(kPmtilesRootReach + data_length, bytes);
      data_length += bytes.size();
      contents.emplace(hash, *found);
      // The disk flushes the archive while the export goes on.
      if (data_length - synced_early >= kEarlySyncStep) {
        synced_early = data_length;
        staged.SyncEarly(file);
      }
    }
    // A run: the next tile id with the very same bytes.
    PmtilesEntry* back = entries.empty() ? nullptr : &entries.back();
    if (back && back->tileId + back->runLength == p.id && back->offset == found->offset &&
        back->length == found->length) {
      ++back->runLength;
    } else {
      entries.push_back({p.id, found->offset, found->length, 1});
    }
    ++result.tiles;
    if (job.request.progress) job.request.progress(result.tiles, int64_t(planned.size()));
  }

  const std::optional<PyramidGeoref> georef = PublishedGeoref(job.pyramid);
  const std::string metadata =
      PmtilesMetadata(web, job.name, job.request.generator, georef ? &*georef : nullptr);
  const PmtilesDirectories dirs =
      BuildPmtilesDirectories(entries, kPmtilesRootReach - kPmtilesHeaderBytes);
  PmtilesHeader h;
  h.rootOffset = kPmtilesHeaderBytes;
  h.rootLength = dirs.root.size();
  h.tileDataOffset = kPmtilesRootReach;
  h.tileDataLength = data_length;
  uint64_t end = kPmtilesRootReach + data_length;
  if (h.rootOffset + h.rootLength + metadata.size() <= kPmtilesRootReach) {
    h.metadataOffset = h.rootOffset + h.rootLength;
  } else {
    h.metadataOffset = end;
    end += metadata.size();
  }
  h.metadataLength = metadata.size();
  h.leavesOffset = end;
  h.leavesLength = dirs.leaves.size();
  h.addressedTiles = planned.size();
  h.tileEntries = entries.size();
  h.tileContents = contents.size();
  h.clustered = true;
  h.internalCompression = PmtilesCompression::kNone;
  h.tileCompression = PmtilesCompression::kNone;
  h.tileType = PmtilesTileType::kJpeg;
  h.minZoom = static_cast<uint8_t>(std::max(0, web.MinZoom()));
  h.maxZoom = static_cast<uint8_t>(web.MaxZoom());
  // The image as Web Mercator sees it: the top-left part of the world at
  // the level-1 zoom, so that a map viewer's bounds frame it.
  const double world = double(web.tileEdge) * double(uint64_t{1} << web.MaxZoom());
  const double fx = web.width / world, fy = web.height / world;
  h.minLonE7 = E7(-180);
  h.maxLonE7 = E7(-180 + 360 * fx);
  h.maxLatE7 = E7(LatitudeAt(0));
  h.minLatE7 = E7(LatitudeAt(fy));
  h.centerZoom = h.minZoom;
  h.centerLonE7 = E7(-180 + 180 * fx);
  h.centerLatE7 = E7(LatitudeAt(fy / 2));

  const auto bytes_of = [](const std::string& s) {
    return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  };
  file.WriteAllAt(h.metadataOffset, bytes_of(metadata));
  if (!dirs.leaves.empty()) file.WriteAllAt(h.leavesOffset, dirs.leaves);
  const auto header = h.Encode();
  file.WriteAllAt(0, header);
  file.WriteAllAt(h.rootOffset, dirs.root);
  if (!page.empty()) staged.Create("index.html").WriteAllAt(0, bytes_of(page));
  staged.Commit();
  result.out = out;
  result.uniqueTiles = int64_t(contents.size());
  return result;
}

}  // namespace bmp2pyr
