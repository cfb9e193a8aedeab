#pragma once

#include <string>
#include <vector>

#include "pyramid/conversion.h"
#include "pyramid/conversion_host.h"

namespace bmp2pyr {

// Converts request.sourcePath into a tile pyramid: one file "N.pyr" per
// level, level 1 at full resolution, each further level half the one before
// (made by request.resample), the first one-tile level the last; for an
// 8-bit source also "colorTable.txt"; and always the record of the source
// (source_record.h), its size and time as they were when it was opened.
// The source is read once.
//
// The source is checked before anything is written, and a tile the encoder
// could not take is refused then too. One conversion at a time writes into
// a folder (the others wait, or fail with options.waitForFolder false). All
// files are written under temporary names and put in place together, durably,
// only when every level is complete, so a failure (reported as Error) leaves
// the output folder as it was, and a crash during the commit is finished by
// the next writer. With the commit go the level files numbered above the new
// last level that start with "PYR03" (an older, deeper pyramid's), and for a
// 24-bit source an older 8-bit pyramid's colour table. A folder whose record
// names another source is refused (OtherSourceError) once its lock is held,
// before anything is written, unless options.replaceOtherSource; a folder
// without a record is replaced as any other. The host is called
// only from the calling thread, whatever the number of encoding threads.
ConversionResult BuildPyramid(const ConversionRequest& request, ConversionHost& host,
                              const ConversionOptions& options = {});

// The names of the "<n>.pyr" files of `folder` with n > last_level whose
// first five bytes are "PYR03". Throws Error when the folder cannot be
// listed or such a file cannot be read.
std::vector<std::string> StaleLevels(const std::string& folder, int last_level);

}  // namespace bmp2pyr
