// libFuzzer target: the dataset readers on arbitrary files never read past
// their buffers (the sanitizers watch) and keep their counts consistent.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "dataset/load_dataset.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace fs = std::filesystem;
  static const fs::path dir =
      fs::temp_directory_path() / ("bmp2pyr-dsfuzz-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  // The input is cut into the six files at the bytes 0xFE 0xFF.
  const char* names[] = {"struct.dat", "met.dat", "pan_num.dat", "sem.dat", "sem2.dat", "ndps.dat"};
  size_t start = 0, file = 0;
  for (size_t i = 0; i <= size && file < 6; ++i) {
    if (i == size || (i + 1 < size && data[i] == 0xFE && data[i + 1] == 0xFF)) {
      std::ofstream(dir / names[file++], std::ios::binary)
          .write(reinterpret_cast<const char*>(data + start),
                 static_cast<std::streamsize>(i - start));
      start = i + 2;
      ++i;
    }
  }
  bmp2pyr::DatasetModel model;
  bmp2pyr::LoadDataset(dir.string(), model);
  size_t points = 0;
  for (const auto& obj : model.objects) points += obj.points.size();
  if (model.objectCount != static_cast<int32_t>(model.objects.size()) ||
      model.pointTotal != static_cast<int32_t>(points) ||
      model.semCount != static_cast<int32_t>(model.semTable.size()) ||
      model.sem2Count != static_cast<int32_t>(model.sem2Table.size()) ||
      model.structRowCount != static_cast<int32_t>(model.structTable.size())) {
    std::abort();
  }
  return 0;
}
