#pragma once

#include <string>

#include "dataset/model.h"

namespace bmp2pyr {

// Read folder + "/sem.dat" into semTable and semCount, and folder +
// "/sem2.dat" into sem2Table and sem2Count, replacing the table and the
// header's count with the records found. A record cut short by the end of
// the file, or with a negative length byte (128-255), ends the table; the
// records before it are kept. A missing file loads as empty.
void LoadSem(DatasetModel& model, const std::string& folder);
void LoadSem2(DatasetModel& model, const std::string& folder);

}  // namespace bmp2pyr
