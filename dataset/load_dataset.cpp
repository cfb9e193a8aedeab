/*
 * Fills one model from a dataset folder, each reader working on the same DatasetModel.
 */
#include "dataset/load_dataset.h"

#include "dataset/ndps_reader.h"
#include "dataset/objects_reader.h"
#include "dataset/sem_reader.h"
#include "dataset/struct_reader.h"

namespace bmp2pyr {

void LoadDataset(const std::string& folder, DatasetModel& model) {
  model = DatasetModel{};
  // LoadStruct also writes objectCount, semCount and sem2Count, so running it later would undo the
  // other readers' counts.
  LoadStruct(model, folder);
  LoadObjects(model, folder);
  LoadSem(model, folder);
  LoadSem2(model, folder);
  LoadNdps(model, folder);
}

}  // namespace bmp2pyr
