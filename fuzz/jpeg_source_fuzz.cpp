// libFuzzer target: any file read as a JPEG either is refused (Error) or
// reads to its last row without a read out of bounds, in bands of the shape
// its info promises.
#include "fuzz/row_source_harness.h"
#include "raster/jpeg_source.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return bmp2pyr::fuzz::ReadWholeSource(data, size, bmp2pyr::OpenJpeg, "bmp2pyr-jpegfuzz");
}
