#include "pyramid/current_pyramid.h"

#include <filesystem>

#include "platform/commit_record.h"
#include "platform/error.h"
#include "pyramid/source_record.h"

namespace bmp2pyr {

std::optional<PyramidInfo> CurrentPyramid(const std::string& folder,
                                          const std::string& source_path) {
  try {
    const std::optional<SourceRecord> recorded = ReadSourceRecord(folder);
    if (!recorded) return std::nullopt;
    const SourceRecord now = RecordOfSource(source_path);
    if (recorded->size != now.size || recorded->mtimeNs != now.mtimeNs) return std::nullopt;
    if (OtherSourceThan(*recorded, source_path)) return std::nullopt;
    // A commit cut short leaves the record of the new pyramid beside some of
    // the old levels: the next writer finishes it, a reader cannot trust it.
    if (HasPendingCommit(folder)) return std::nullopt;
    PyramidInfo pyramid = InspectPyramid(folder);
    if (!pyramid.valid()) return std::nullopt;
    return pyramid;
  } catch (const Error&) {
    return std::nullopt;  // a missing source, a folder without levels
  } catch (const std::filesystem::filesystem_error&) {
    return std::nullopt;
  }
}

}  // namespace bmp2pyr
