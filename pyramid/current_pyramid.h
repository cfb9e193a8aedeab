#pragma once

#include <optional>
#include <string>

#include "pyramid/pyramid_inspector.h"

namespace bmp2pyr {

// The pyramid of `folder` (checked by InspectPyramid to its payloads) when it
// is whole and was made from the file at `source_path` as that file is now:
// the folder's source record names the file (by path, or another name of
// it), with its present size and modification time, no commit is pending in
// the folder, and every level checks valid. Nothing otherwise, also when the
// source or the folder cannot be examined. What a rerun of a batch may skip.
// The settings a pyramid was made with (cell, compression, quality) are not
// recorded, so not compared.
std::optional<PyramidInfo> CurrentPyramid(const std::string& folder,
                                          const std::string& source_path);

}  // namespace bmp2pyr
