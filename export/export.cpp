#include "export/export.h"

#include <cstdio>

#include "export/export_parts.h"
#include "export/viewer_page.h"
#include "platform/error.h"
#include "platform/path.h"
#include "pyramid/conversion.h"
#include "pyramid/jpeg_traits.h"

namespace bmp2pyr {
namespace {

// The quality and colour of the stored tiles, read from the first level-1
// tile that has a payload; 75 in colour when none has.
JpegTraits StoredTraits(const Pyramid& pyramid) {
  const PyramidLevel* level = pyramid.FindLevel(1);
  std::vector<uint8_t> payload;
  if (level && level->hasPixels()) {
    for (int64_t i = 0; i < level->layout.tileCount(); ++i) {
      pyramid.ReadTilePayload(*level, i, payload);
      if (payload.empty()) continue;
      if (const auto traits = ReadJpegTraits(payload)) return *traits;
      break;
    }
  }
  return {};
}

std::string LastName(const std::string& path) {
  const std::string trimmed = WithoutTrailingSlashes(path);
  const size_t slash = trimmed.rfind('/');
  return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

}  // namespace

bool IsExportName(const std::string& name) {
  if (name.empty() || name.size() > 200 || name == "." || name == "..") return false;
  if (name[0] == '.' || name[0] == '-') return false;
  for (unsigned char c : name) {
    if (c == '/' || c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == '<' || c == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string ViewerPageOf(const ExportJob& job, const std::string& target) {
  if (!job.request.withViewer) return {};
  return ExportViewerPage(job.request.format, job.name, target, job.request.webDir,
                          job.look.background);
}

ExportResult Export(const ExportRequest& request) {
  std::string name = request.name.empty() ? LastName(request.pyramid) : request.name;
  if (!IsExportName(name)) {
    throw Error("--name", Printable(name) +
                              " is no file name (a name without '/', not starting with '.' "
                              "or '-')");
  }
  if (request.format == ExportFormat::kIiif) {
    const std::string& url = request.baseUrl;
    if (url.rfind("https://", 0) != 0 && url.rfind("http://", 0) != 0) {
      throw Error("--base-url",
                  "IIIF needs the absolute http(s) URL the folder will be served at, as the "
                  "id of its info.json" +
                      (url.empty() ? std::string() : ": " + Printable(url)));
    }
  }
  const Pyramid pyramid = Pyramid::Open(request.pyramid, InspectDepth::kIndex);
  const WebPyramid web = WebPyramid::Of(pyramid);
  if (web.empty())
    throw Error(pyramid.folder(), "level 1 is missing or unusable: nothing to export");

  const JpegTraits traits = StoredTraits(pyramid);
  TileLook look;
  look.quality = request.quality.value_or(traits.quality);
  look.gray = traits.components == 1;
  const PyramidLevel* first = pyramid.FindLevel(1);
  // Levels below the last are halved as the pyramid was: the level files do
  // not record how, so the request says, or the converter's automatic choice.
  look.average = ResampleFor(request.resample, first->header.colorMode) == Resample::kAverage;

  const ExportJob job{request, pyramid, web, look, name};
  ExportResult result;
  switch (request.format) {
    case ExportFormat::kPmtiles:
      result = WritePmtiles(job);
      break;
    case ExportFormat::kDzi:
      result = WriteDzi(job);
      break;
    case ExportFormat::kIiif:
      result = WriteIiif(job);
      break;
  }
  result.quality = look.quality;
  return result;
}

}  // namespace bmp2pyr
