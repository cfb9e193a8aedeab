#pragma once

#include <string>

#include "dataset/model.h"

namespace bmp2pyr {

// Reads folder + "/struct.dat": the eleven header values and the structure
// table. Replaces every header member, structRowCount and structTable. A
// file shorter than the 44-byte header (or missing) leaves them all 0/empty.
// The body is read row by row while bytes remain; a row cut short by the end
// of the file is dropped, and structRowCount counts the whole rows kept.
void LoadStruct(DatasetModel& model, const std::string& folder);

}  // namespace bmp2pyr
