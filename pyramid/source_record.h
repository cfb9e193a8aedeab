#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/file.h"

namespace bmp2pyr {

// What a conversion leaves in its output folder, as kSourceRecordName
// (level_format.h), about the source it was made from: enough to tell
// whose pyramid a folder holds, and whether that source changed since.
//
// The text, every line ending in LF:
//   bmp2pyr source 1
//   size <bytes, decimal>
//   mtime-ns <modification time in ns since the epoch, decimal, may be negative>
//   path <absolute path, '\' written "\\" and LF written "\n">
struct SourceRecord {
  std::string path;  // absolute
  uint64_t size = 0;
  int64_t mtimeNs = 0;

  bool operator==(const SourceRecord&) const = default;
};

// The record of the file at `path` as it is now (stat, following links);
// the path made absolute and lexically normal. Throws Error naming `path`
// when it cannot be examined.
SourceRecord RecordOfSource(const std::string& path);

std::string SourceRecordText(const SourceRecord& record);

// The record `text` holds; nothing unless it is exactly of the form
// SourceRecordText gives.
std::optional<SourceRecord> ParseSourceRecord(std::string_view text);

// Writes SourceRecordText(record) to `out`.
void WriteSourceRecord(WritableFile& out, const SourceRecord& record);

// The record of `folder`; nothing when it has none, or when the file of
// that name is not a regular file holding a record.
std::optional<SourceRecord> ReadSourceRecord(const std::string& folder);

// The path of the source `folder`'s record names when that is another file
// than `source_path`; nothing when the folder has no record or it names
// this source (the same absolute path, or the same file under another
// name). The question asked before a conversion replaces a pyramid.
std::optional<std::string> OtherRecordedSource(const std::string& folder,
                                               const std::string& source_path);

// The same question of a record already read.
std::optional<std::string> OtherSourceThan(const SourceRecord& recorded,
                                           const std::string& source_path);

// A conversion refused because its output folder holds the pyramid of
// another source. Its message is "<folder>: holds the pyramid of <other>".
class OtherSourceError : public Error {
 public:
  OtherSourceError(const std::string& folder, std::string other_source);
  const std::string& otherSource() const { return other_source_; }

 private:
  std::string other_source_;
};

}  // namespace bmp2pyr
