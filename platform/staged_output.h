#pragma once

#include <deque>
#include <string>
#include <vector>

#include "platform/file.h"

namespace bmp2pyr {

// Writes a set of files into one folder so that they appear together or not
// at all. Each file is written under a hidden temporary name in the target
// folder (same file system, so the final rename cannot fail on a move);
// Commit() renames them to their final names. Without a commit, the
// destructor removes the temporaries and any folder this object created, so
// a failed run leaves the folder exactly as it found it.
class StagedOutput {
 public:
  // Creates `folder` (and missing parents) when needed. Throws Error when it
  // exists but is not a folder, or cannot be created.
  explicit StagedOutput(std::string folder);
  StagedOutput(const StagedOutput&) = delete;
  StagedOutput& operator=(const StagedOutput&) = delete;
  ~StagedOutput();

  const std::string& folder() const { return folder_; }

  // Opens a new temporary file that Commit() will rename to
  // folder/final_name. The File stays owned by this object.
  File& Create(const std::string& final_name);

  // Closes every staged file and renames it into place, replacing any file
  // of that name.
  void Commit();

 private:
  struct Staged {
    std::string temp_path;
    std::string final_path;
    File file;
  };
  std::string folder_;
  std::vector<std::string> created_folders_;  // outermost first
  std::deque<Staged> staged_;  // a deque keeps the Files handed out in place
  bool committed_ = false;
};

}  // namespace bmp2pyr
