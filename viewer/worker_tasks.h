#pragma once

#include <QImage>
#include <QString>
#include <memory>
#include <string>
#include <vector>

#include "pyramid/pyramid_reader.h"

namespace bmp2pyr::viewer {

// The work the view hands to its loader's worker threads. Each reads files
// or decodes: none is for the GUI thread.

// What opening a pyramid for viewing gives.
struct OpenedPyramid {
  std::shared_ptr<const Pyramid> pyramid;  // null when it could not be opened
  QString error;                           // then: why, naming the path
  QImage overview;        // the coarsest sound level, whole; null when none decodes
  int overviewLevel = 0;  // its number
  QString overviewError;  // a level that failed to decode for the overview
};

// When `path` is an image the converter reads (by its content, whatever its
// name), what to tell the user: that it is no pyramid, and the command that
// makes one of it. Empty otherwise.
QString NotAPyramid(const QString& path);

// Opens `path` (a folder or a level file) with the index checks only, and
// composes the overview from the coarsest level that is sound so far (the
// converter's last level: one small tile). An image gives NotAPyramid's
// message as the error.
OpenedPyramid OpenForViewing(const QString& path);

// The `pyrtool info` problems of a level file, payload checks included.
std::vector<std::string> CheckLevelFile(const std::string& path);

// An RGB picture as RGB32, the format the raster paint engine draws fastest
// (tiles are decoded into it directly; this is for the overview).
QImage ToQImage(const RgbImage& rgb);

}  // namespace bmp2pyr::viewer
