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

// True when `text` is `count` runs of digits joined by `separator`
// ("12,0,7,300" for 4 and ','); with `suffix` after them.
bool DigitRuns(std::string_view text, int count, char separator, std::string_view suffix = {}) {
  if (text.size() < suffix.size() || text.substr(text.size() - suffix.size()) != suffix) {
    return false;
  }
  text.remove_suffix(suffix.size());
  for (int i = 0; i < count; ++i) {
    const size_t end = i + 1 < count ? text.find(separator) : text.size();
    if (end == 0 || end == std::string_view::npos ||
        text.substr(0, end).find_first_not_of("0123456789") != std::string_view::npos) {
      return false;
    }
    text.remove_prefix(std::min(text.size(), end + 1));
  }
  return text.empty();
}

std::vector<std::string_view> PathParts(std::string_view relative) {
  std::vector<std::string_view> parts;
  for (size_t slash; (slash = relative.find('/')) != std::string_view::npos;) {
    parts.push_back(relative.substr(0, slash));
    relative.remove_prefix(slash + 1);
  }
  parts.push_back(relative);
  return parts;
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
  // NAME.dzi, NAME.wld, index.html, NAME_files/LEVEL/COLUMN_ROW.jpg.
  StagedFolder staged(job.request.out, [&](std::string_view relative, bool folder) {
    const std::vector<std::string_view> p = PathParts(relative);
    switch (p.size()) {
      case 1:
        return folder
                   ? p[0] == files
                   : p[0] == job.name + ".dzi" || p[0] == "index.html" || p[0] == job.name + ".wld";
      case 2:
        return folder && p[0] == files && DigitRuns(p[1], 1, ' ');
      case 3:
        return !folder && p[0] == files && DigitRuns(p[2], 2, '_', ".jpg");
      default:
        return false;
    }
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
  // info.json, info.wld, index.html, and REGION/SIZE/0/default.jpg with
  // REGION "full" or "x,y,w,h" and SIZE "w,h".
  StagedFolder staged(job.request.out, [](std::string_view relative, bool folder) {
    const std::vector<std::string_view> p = PathParts(relative);
    if (p.size() == 1 && !folder) {
      return p[0] == "info.json" || p[0] == "index.html" || p[0] == kIiifWorldFile;
    }
    if (p[0] != "full" && !DigitRuns(p[0], 4, ',')) return false;
    switch (p.size()) {
      case 1:
        return true;
      case 2:
        return folder && DigitRuns(p[1], 2, ',');
      case 3:
        return folder && p[2] == "0";
      case 4:
        return !folder && p[3] == "default.jpg";
      default:
        return false;
    }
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
