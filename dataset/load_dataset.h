#pragma once

#include <string>

#include "dataset/model.h"

namespace bmp2pyr {

// Loads the dataset in `folder` (no trailing '/') into `model`: the model is
// emptied first, then the five readers run in the order they depend on each
// other (LoadStruct sets ndpsSize for LoadNdps; the later readers replace the
// header's counts). Nothing is reported: a missing file loads as empty.
void LoadDataset(const std::string& folder, DatasetModel& model);

}  // namespace bmp2pyr
