#pragma once

#include <string>
#include <string_view>

namespace bmp2pyr {

class Error;

// The folder of a path: characters are dropped from the end until the last
// one is '/', then that '/' goes too ("/maps/city.bmp" -> "/maps",
// "/maps/" -> "/maps", "/x" -> ""). A text with no '/' throws Error
// "<path>: no folder in this path" (IsNoFolderError tells it apart).
std::string FolderOfPath(const std::string& path);

// Whether `e` is FolderOfPath's error for a path without '/'.
bool IsNoFolderError(const Error& e);

// The path without the '/' at its end, however many: "out/" -> "out",
// "/" -> "" (the root folder, as FolderOfPath gives it).
std::string WithoutTrailingSlashes(std::string path);

// "<folder>/<name>", with one '/' between whatever `folder` ends with;
// folder "" (or "/") means the root folder.
std::string PathIn(const std::string& folder, const std::string& name);

// `text` with its control characters shown escaped (\n, \t, \r, \xNN), so
// that a name holding them keeps a message on one line.
std::string Printable(std::string_view text);

// The path made absolute against the current folder (for pyrtool, whose
// users type relative names). Already absolute paths come back unchanged.
std::string MakeAbsolute(const std::string& path);

}  // namespace bmp2pyr
