#pragma once

#include <span>
#include <string>
#include <string_view>

#include "export/export_target.h"

namespace bmp2pyr {

// A folder written whole or not at all: files go into a hidden staging
// folder beside the target (".<name>.export-<pid>", same file system);
// Commit() makes them durable and swaps the staging folder into the
// target's place in one rename, then removes the old target. Without a
// commit the destructor removes the staging folder; a run that was killed
// leaves it behind, and the next run for the same target removes it once
// its process is gone. The target is at every moment the old folder, the
// new one, or (when there was none) absent.
class StagedFolder {
 public:
  // Throws Error about `target` when it exists and is not an earlier
  // export whose every entry `ours` accepts (RefuseFolderNotAnExport: a
  // folder the user filled is never replaced), or when the staging folder
  // cannot be made. The staging folder gets the export's marker.
  StagedFolder(std::string target, const ExportEntries& ours);
  StagedFolder(const StagedFolder&) = delete;
  StagedFolder& operator=(const StagedFolder&) = delete;
  ~StagedFolder();

  // Makes folder `relative` (and its parents) inside the staging folder.
  void MakeFolder(const std::string& relative);
  // Writes the file `relative` inside the staging folder.
  void WriteFile(const std::string& relative, std::span<const uint8_t> bytes);
  void WriteFile(const std::string& relative, std::string_view text);

  // Syncs the staged files and puts the folder in place.
  void Commit();

 private:
  std::string target_;
  std::string staging_;
  bool committed_ = false;
};

}  // namespace bmp2pyr
