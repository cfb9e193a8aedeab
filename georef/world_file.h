#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "georef/geo_transform.h"

namespace bmp2pyr {

// A world file: six decimal numbers, one a line, A D B E C F, where
//   x = A * column + B * row + C,  y = D * column + E * row + F
// for the CENTRE of pixel (column, row), the top-left pixel being (0, 0).
// It names no coordinate system.

// The longest world file read; six numbers need far less.
inline constexpr size_t kMaxWorldFileBytes = 4096;

// The transform (of pixel corners, GeoTransform) `text` holds, or nothing
// with `problem` set to why not. Strict: exactly six numbers, one a line
// (spaces and tabs around them, CRLF or LF line ends and blank lines after
// the last are allowed), finite, of an invertible map.
std::optional<GeoTransform> ParseWorldFile(std::string_view text, std::string& problem);

// The world file of `transform`, six lines ending in LF, each number the
// shortest text that reads back to the same double.
std::string WorldFileText(const GeoTransform& transform);

// The world files that may sit beside the image `image_path`, in the order
// they are looked for: for "map.tif" "map.tfw", "map.tifw" (the first and last
// letter of the extension with 'w', then the extension with 'w'), each also in
// capitals, then "map.wld" and "map.WLD".
std::vector<std::string> WorldFileCandidates(const std::string& image_path);

// The world file written beside an output image: "x.png" -> "x.pgw",
// "x.jpg" -> "x.jgw", "x.bmp" -> "x.bpw"; ".wld" for a name without an
// extension.
std::string WorldFileNameFor(const std::string& image_path);

}  // namespace bmp2pyr
