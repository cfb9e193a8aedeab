#pragma once

#include <string>

#include "dataset/model.h"

namespace bmp2pyr {

// Reads folder + "/met.dat" and folder + "/pan_num.dat" into objects,
// replacing what was there, and sets objectCount and pointTotal to what was
// loaded. The k-th met.dat record takes the k-th int32 of pan_num.dat, or 0
// when that file is missing or too short. A record cut short by the end of
// met.dat (head or points) ends the objects; those before it are kept.
void LoadObjects(DatasetModel& model, const std::string& folder);

}  // namespace bmp2pyr
