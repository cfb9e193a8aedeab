/*
 * Converts between the six lines of a world file and a GeoTransform, and derives world file names
 * from image names. The two forms differ in their reference point: a world file places the centre
 * of the top-left pixel, a GeoTransform its corner, so parsing moves half a pixel back and writing
 * moves it forward again. Names are built from text alone; no file is opened here.
 */
#include "georef/world_file.h"

#include <cctype>
#include <charconv>
#include <cmath>

namespace bmp2pyr {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// A decimal number and nothing else: an optional sign, digits with at most
// one point, an optional exponent. from_chars alone would also take "inf",
// "nan" and hexadecimal forms.
std::optional<double> Number(std::string_view s) {
  // from_chars does not accept a leading plus sign.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (char c : s) {
    if (!std::isdigit(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '+' &&
        c != 'e' && c != 'E') {
      return std::nullopt;
    }
  }
  double v = 0;
  const auto [end, ec] =
      std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  // The whole text must be consumed: "1.5.2" stops after "1.5" and is refused, as is "1e999",
  // which is out of range.
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// Returns the extension without its dot and sets stem to what precedes the dot. A dot in a
// directory name ("maps.v2/image"), at the start of the file name (".png") or at its end ("map.")
// makes no extension; stem is then the whole path.
std::string Extension(const std::string& path, std::string& stem) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) ||
      dot + 1 == path.size() || (slash != std::string::npos ? dot == slash + 1 : dot == 0)) {
    stem = path;
    return "";
  }
  stem = path.substr(0, dot);
  return path.substr(dot + 1);
}

std::string Upper(std::string s) {
  // The cast matters: toupper is undefined for negative char values.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

std::optional<GeoTransform> ParseWorldFile(std::string_view text, std::string& problem) {
  if (text.size() > kMaxWorldFileBytes) {
    problem = "longer than a world file (" + std::to_string(text.size()) + " bytes)";
    return std::nullopt;
  }
  double v[6];
  int count = 0;
  int line_number = 0;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    // On a last line without a line feed, end is npos and substr takes all that is left.
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++line_number;
    // The carriage return goes first, since IsBlank does not count it and Trimmed would stop at
    // it.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = Trimmed(line);
    if (line.empty()) {
      if (count < 6) {
        problem = "line " + std::to_string(line_number) + " is empty; a world file has six numbers";
        return std::nullopt;
      }
      continue;  // blank lines after the six
    }
    // Tested before v is written, which keeps count within its six elements.
    if (count == 6) {
      problem = "more than six lines with text";
      return std::nullopt;
    }
    const std::optional<double> n = Number(line);
    if (!n) {
      problem = "line " + std::to_string(line_number) + " is not a finite decimal number";
      return std::nullopt;
    }
    v[count++] = *n;
  }
  if (count < 6) {
    problem = "holds " + std::to_string(count) + " numbers; a world file has six";
    return std::nullopt;
  }
  // A D B E C F; C and F name the centre of the top-left pixel, so its
  // corner is half a pixel back along both axes.
  const double a = v[0], d = v[1], b = v[2], e = v[3], c = v[4], f = v[5];
  GeoTransform t;
  t.g = {c - a / 2 - b / 2, a, b, f - d / 2 - e / 2, d, e};
  if (!t.Usable()) {
    problem = "its pixel size and rotation map every pixel onto a line (not invertible)";
    return std::nullopt;
  }
  return t;
}

// The inverse of ParseWorldFile, so the column terms g[1] and g[4] come before the row terms g[2]
// and g[5].
std::string WorldFileText(const GeoTransform& t) {
  const auto& g = t.g;
  const double centre_x = g[0] + g[1] / 2 + g[2] / 2;
  const double centre_y = g[3] + g[4] / 2 + g[5] / 2;
  return CoordinateText(g[1]) + "\n" + CoordinateText(g[4]) + "\n" + CoordinateText(g[2]) + "\n" +
         CoordinateText(g[5]) + "\n" + CoordinateText(centre_x) + "\n" + CoordinateText(centre_y) +
         "\n";
}

std::vector<std::string> WorldFileCandidates(const std::string& image_path) {
  std::string stem;
  // Lower case first, so "map.TIF" also yields "map.tfw"; add then supplies the capitals.
  const std::string ext = Lower(Extension(image_path, stem));
  std::vector<std::string> names;
  auto add = [&](const std::string& e) {
    names.push_back(stem + "." + e);
    names.push_back(stem + "." + Upper(e));
  };
  // A two-letter extension gives the same names here and in the next step; the repeats are
  // harmless in a first-match search.
  if (ext.size() >= 2) add(std::string{ext.front(), ext.back(), 'w'});
  if (!ext.empty()) add(ext + "w");
  if (ext == "tif") add("tiffw");
  add("wld");
  return names;
}

std::string WorldFileNameFor(const std::string& image_path) {
  std::string stem;
  const std::string ext = Extension(image_path, stem);
  // One letter cannot give a first and a last, so "x.a" becomes "x.wld".
  if (ext.size() < 2) return stem + ".wld";
  // "X.PNG" -> "X.PGW": the letter added follows the extension's case.
  const bool upper = std::isupper(static_cast<unsigned char>(ext.back()));
  return stem + "." + std::string{ext.front(), ext.back(), upper ? 'W' : 'w'};
}

}  // namespace bmp2pyr
