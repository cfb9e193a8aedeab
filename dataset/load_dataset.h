#pragma once

#include <string>

#include "dataset/model.h"

namespace bmp2pyr {

// Runs the five dataset readers on `folder` (no trailing '/') into `model`,
// as it is, in the order they depend on each other: LoadStruct (which sets
// ndpsSize for LoadNdps), LoadObjects, LoadSem, LoadSem2, LoadNdps; the
// later readers replace the header's counts. Nothing is reported: a missing
// file loads as empty. The window runs them on the model it keeps.
void RunDatasetReaders(DatasetModel& model, const std::string& folder);

// Loads the dataset in `folder` into an emptied `model` (RunDatasetReaders).
void LoadDataset(const std::string& folder, DatasetModel& model);

}  // namespace bmp2pyr
