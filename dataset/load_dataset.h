#pragma once

#include <string>

#include "dataset/model.h"

namespace bmp2pyr {

// Loads the dataset in `folder` (no trailing '/') into `model`, which is
// emptied first, by running the five dataset readers in the order they
// depend on each other: LoadStruct (which sets ndpsSize for LoadNdps),
// LoadObjects, LoadSem, LoadSem2, LoadNdps; the later readers replace the
// header's counts. Nothing is reported: a missing file loads as empty. The
// window loads into the model it keeps.
void LoadDataset(const std::string& folder, DatasetModel& model);

}  // namespace bmp2pyr
