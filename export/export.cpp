/*
 * Turns an export request into output: Export checks the request and the pyramid, gathers what the
 * writers need in an ExportJob, calls the writer for the chosen format and sums up the tile
 * qualities. The checks run before the writer is called, and the first to fail throws Error.
 * ViewerPageOf builds the optional viewer page from such a job.
 */
#include "export/export.h"

#include <algorithm>

#include "export/export_parts.h"
#include "export/export_target.h"
#include "platform/error.h"
#include "platform/path.h"
#include "pyramid/pyramid_inspector.h"
#include "web/escape.h"
#include "web/pages.h"

namespace bmp2pyr {
namespace {

// The first thing pyrtool info finds wrong with the pyramid, or "".
std::string FirstProblem(const PyramidInfo& info) {
  for (const InspectedLevel& level : info.levels) {
    // info is tested first because the next line dereferences it; an unreadable level carries its
    // reason in unreadable instead.
    if (!level.info) return LevelFileName(level.number) + ": " + level.unreadable;
    if (!level.valid()) return LevelFileName(level.number) + ": " + level.info->problems.front();
  }
  return info.problems.empty() ? std::string() : info.problems.front();
}

// "/data/map" gives "map"; a path without '/' is returned whole.
std::string LastName(const std::string& path) {
  const std::string trimmed = WithoutTrailingSlashes(path);
  const size_t slash = trimmed.rfind('/');
  return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

}  // namespace

bool IsExportName(const std::string& name) {
  if (name.empty() || name.size() > 200 || name == "." || name == "..") return false;
  if (name[0] == '.' || name[0] == '-') return false;
  // As unsigned char, UTF-8 bytes from 0x80 up pass; where char is signed they would be negative,
  // count as below 0x20 and be refused.
  for (unsigned char c : name) {
    if (c == '/' || c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

std::string ViewerPageOf(const ExportJob& job, const std::string& target) {
  if (!job.request.withViewer) return {};
  ViewerPageRequest page;
  switch (job.request.format) {
    case ExportFormat::kPmtiles:
      page.viewer = PageViewer::kPmtiles;
      break;
    case ExportFormat::kDzi:
      page.viewer = PageViewer::kDzi;
      break;
    case ExportFormat::kIiif:
      page.viewer = PageViewer::kIiif;
      break;
  }
  page.title = job.name;
  page.source = UrlPart(target);  // beside the page
  page.web = &job.web;
  std::copy(std::begin(job.look.background), std::end(job.look.background), page.background);
  page.inlineScripts = true;
  page.webDir = job.request.webDir;
  try {
    return ViewerPage(page);
  } catch (const Error& e) {
    // Keeps the file the error names and adds which option asked for the page.
    throw Error(e.file(), e.detail() + ": --with-viewer cannot write its page");
  }
}

ExportResult Export(const ExportRequest& request) {
  // The folder's own name must pass the same check as a given one: a pyramid opened as "." needs
  // an explicit --name.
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
  // What pyrtool info calls invalid is not exported, as no reader reads it.
  if (const std::string problem =
          FirstProblem(InspectPyramid(pyramid.folder(), InspectDepth::kIndex));
      !problem.empty()) {
    throw Error(pyramid.folder(), "not a valid pyramid (pyrtool info tells all): " + problem);
  }
  // Nothing the export writes may be a file of the pyramid it reads.
  RefuseTargetInPyramid(pyramid.folder(), request.out);
  // A PMTiles archive is a single file and its page lies beside it, so index.html is a second
  // target: out/map.pmtiles also means out/index.html.
  if (request.format == ExportFormat::kPmtiles && request.withViewer) {
    RefuseTargetInPyramid(pyramid.folder(), PathIn(TargetFolder(request.out), "index.html"));
  }
  const WebPyramid web = WebPyramid::Of(pyramid);
  if (web.empty())
    throw Error(pyramid.folder(), "level 1 is missing or unusable: nothing to export");

  // The job refers to request, pyramid and web without copying them, so they must outlive it.
  const ExportJob job{request, pyramid, web, LookOf(pyramid, web, request.look), name};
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
  // Starts high so that min can lower it: levels of 85 and 92 give 85, and with no levels 100
  // stays.
  result.quality = 100;
  for (const JpegTraits& traits : job.look.levels) {
    result.quality = std::min(result.quality, traits.quality);
    result.qualityHigh = std::max(result.qualityHigh, traits.quality);
  }
  return result;
}

}  // namespace bmp2pyr
