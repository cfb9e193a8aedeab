// The folder forms: Deep Zoom (NAME.dzi, NAME_files/LEVEL/COLUMN_ROW.jpg)
// and IIIF Image API 3.0 level 0 (info.json, REGION/SIZE/0/default.jpg).
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "export/export_parts.h"
#include "export/staged_folder.h"
#include "georef/world_file.h"
#include "platform/error.h"
#include "platform/path.h"
#include "web/documents.h"
#include "web/dzi.h"
#include "web/tile_render.h"

namespace bmp2pyr {
namespace {

// Beside info.json, whose "full" region it places.
constexpr char kIiifWorldFile[] = "info.wld";

int64_t CeilDiv(int64_t a, int64_t b) { return (a + b - 1) / b; }

bool AllOf(std::string_view text, std::string_view allowed) {
  return !text.empty() && text.find_first_not_of(allowed) == std::string_view::npos;
}

// Level 1's place on the map, as a world file `world_name` beside the
// export: the full-resolution image's pixel corners, which Deep Zoom's top
// level and IIIF's full region are. Nothing for a pyramid without a
// georef.json, or with one that cannot be read (pyrtool info warns of it).
void StageWorldFile(StagedFolder& staged, const ExportJob& job, const std::string& world_name) {
  if (const auto kept = PublishedGeoref(job.pyramid)) {
    staged.WriteFile(world_name, WorldFileText(kept->georef.transform));
  }
}

struct IiifFile {
  std::string path;  // REGION/SIZE/0/default.jpg
  IiifRegion region;
  IiifSize size;
};

// The tile requests info.json announces (each scale factor's grid, sizes
// rounded up as IIIF rounds) and the whole-level sizes.
std::vector<IiifFile> PlanIiif(const WebPyramid& web) {
  std::vector<IiifFile> files;
  // A region smaller than a tile at its edge can be the same request at
  // several scale factors: one file.
  std::set<std::string> paths;
  const IiifInfo info = IiifInfoOf(web);
  for (const int64_t s : info.scaleFactors) {
    const int64_t span = int64_t{web.tileEdge} * s;
    for (int64_t y = 0; y < web.height; y += span) {
      for (int64_t x = 0; x < web.width; x += span) {
        const int64_t w = std::min<int64_t>(span, web.width - x);
        const int64_t h = std::min<int64_t>(span, web.height - y);
        const int64_t sw = CeilDiv(w, s), sh = CeilDiv(h, s);
        IiifFile f;
        f.path = std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(w) + "," +
                 std::to_string(h) + "/" + std::to_string(sw) + "," + std::to_string(sh) +
                 "/0/default.jpg";
        f.region = {false, x, y, w, h};
        f.size = {false, sw, sh};
        if (paths.insert(f.path).second) files.push_back(f);
      }
    }
  }
  for (const IiifInfo::Size& z : info.sizes) {
    IiifFile f;
    f.path = "full/" + std::to_string(z.width) + "," + std::to_string(z.height) + "/0/default.jpg";
    f.region = {true};
    f.size = {false, z.width, z.height};
    if (paths.insert(f.path).second) files.push_back(f);
  }
  return files;
}

void Progress(const ExportJob& job, const ExportResult& result, int64_t total) {
  if (job.request.progress) job.request.progress(result.tiles, total);
}

}  // namespace

ExportResult WriteDzi(const ExportJob& job) {
  const WebPyramid& web = job.web;
  const std::string files = job.name + "_files";
  StagedFolder staged(job.request.out, [&](std::string_view entry) {
    return entry == job.name + ".dzi" || entry == files || entry == "index.html" ||
           entry == job.name + ".wld";
  });
  const std::string page = ViewerPageOf(job, job.name + ".dzi");
  const int top = DziMaxLevel(web.width, web.height);
  int64_t total = 0;
  for (int k = 0; k <= top; ++k) {
    const DziSize size = DziLevelSize(web.width, web.height, k);
    total += CeilDiv(size.width, web.tileEdge) * CeilDiv(size.height, web.tileEdge);
  }
  WebTileRenderer renderer(job.pyramid, job.look);
  ExportResult result;
  for (int k = 0; k <= top; ++k) {
    const std::string level_folder = files + "/" + std::to_string(k);
    staged.MakeFolder(level_folder);
    const DziSize size = DziLevelSize(web.width, web.height, k);
    for (int64_t row = 0; row * web.tileEdge < size.height; ++row) {
      for (int64_t column = 0; column * web.tileEdge < size.width; ++column) {
        const std::optional<DziTile> tile = DziTileOf(web, k, column, row);
        if (!tile) throw Error(job.request.out, "Deep Zoom tile without an answer");
        if (tile->kind == DziTile::Kind::kDerived) ++result.derivedTiles;
        staged.WriteFile(
            level_folder + "/" + std::to_string(column) + "_" + std::to_string(row) + ".jpg",
            renderer.Bytes(*tile));
        ++result.tiles;
        Progress(job, result, total);
      }
    }
  }
  const std::string dzi =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<Image xmlns=\"http://schemas.microsoft.com/deepzoom/2008\" Format=\"jpg\" Overlap=\"0\" "
      "TileSize=\"" +
      std::to_string(web.tileEdge) + "\">\n  <Size Width=\"" + std::to_string(web.width) +
      "\" Height=\"" + std::to_string(web.height) + "\"/>\n</Image>\n";
  staged.WriteFile(job.name + ".dzi", dzi);
  StageWorldFile(staged, job, job.name + ".wld");
  if (!page.empty()) staged.WriteFile("index.html", page);
  staged.Commit();
  result.out = WithoutTrailingSlashes(job.request.out);
  return result;
}

ExportResult WriteIiif(const ExportJob& job) {
  const WebPyramid& web = job.web;
  StagedFolder staged(job.request.out, [](std::string_view entry) {
    // info.json, index.html, full/ and the "x,y,w,h" region folders.
    return entry == "info.json" || entry == "index.html" || entry == "full" ||
           entry == kIiifWorldFile || AllOf(entry, "0123456789,");
  });
  const std::string page = ViewerPageOf(job, "info.json");
  const std::vector<IiifFile> files = PlanIiif(web);
  WebTileRenderer renderer(job.pyramid, job.look);
  ExportResult result;
  for (const IiifFile& f : files) {
    // The same answer the server gives to this request.
    const IiifAnswer answer = IiifTile(web, f.region, f.size);
    if (answer.status != IiifAnswer::Status::kTile) {
      throw Error(job.request.out, f.path + ": not a tile of this pyramid");
    }
    if (answer.tile.kind == WebTile::Kind::kDerived) ++result.derivedTiles;
    staged.MakeFolder(FolderOfPath(f.path));
    staged.WriteFile(f.path, renderer.Bytes(answer.tile));
    ++result.tiles;
    Progress(job, result, int64_t(files.size()));
  }
  std::string id = job.request.baseUrl;
  while (!id.empty() && id.back() == '/') id.pop_back();
  staged.WriteFile("info.json", IiifInfoJson(web, id));
  StageWorldFile(staged, job, kIiifWorldFile);
  if (!page.empty()) staged.WriteFile("index.html", page);
  staged.Commit();
  result.out = WithoutTrailingSlashes(job.request.out);
  return result;
}

}  // namespace bmp2pyr
