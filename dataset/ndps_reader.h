#pragma once

#include <string>

#include "dataset/model.h"

namespace bmp2pyr {

// Reads folder + "/ndps.dat" into ndps, replacing what was there. Records
// start only below model.ndpsSize (set by LoadStruct, so this runs after it);
// a record that starts below it is read whole. Reading also stops at the end
// of the file, at a record cut short and at a negative length byte; the
// records before are kept.
void LoadNdps(DatasetModel& model, const std::string& folder);

}  // namespace bmp2pyr
