#pragma once

// Where an export may write: never over the pyramid it reads, and never
// over a folder the user filled.

#include <functional>
#include <string>
#include <string_view>

namespace bmp2pyr {

// Throws Error naming `target` when writing the file or folder `target`
// would replace or add a file of the pyramid in `pyramid_folder`: a file
// with the identity (device and inode) of one of the pyramid's files or of
// its folder's staging files, under any spelling or hard link, or a name
// the pyramid's files or staging take in its own folder.
void RefuseTargetInPyramid(const std::string& pyramid_folder, const std::string& target);

// The folder `target` (a path, trailing '/' aside) lies in: "." for a bare
// name, "/" for the root's entries.
std::string TargetFolder(const std::string& target);

// The file an export writes into its folder to say the folder is its own,
// so that a later export may replace it whole.
inline constexpr char kExportMarkerName[] = ".bmp2pyr-export";
inline constexpr char kExportMarkerText[] = "bmp2pyr export 1\n";

// True for each entry, by its path relative to the folder ("a/b/c.jpg"),
// that an export of one form writes; `folder` says whether it is a folder.
using ExportEntries = std::function<bool(std::string_view relative, bool folder)>;

// Throws Error naming `target` unless it is missing, empty, or an earlier
// export: its marker there, and every entry within it, to the bottom,
// one that `ours` accepts (a link is never one).
void RefuseFolderNotAnExport(const std::string& target, const ExportEntries& ours);

}  // namespace bmp2pyr
