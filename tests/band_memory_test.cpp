#include "pyramid/band_memory.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/error.h"

namespace bmp2pyr {
namespace {

// Bands the machine cannot hold are refused from the header, before any
// is allocated; ordinary ones pass.
TEST(BandMemory, RefusesTileRowsBeyondTheMachinesMemory) {
  RasterInfo info;
  info.height = 1280;
  info.width = 16000;
  EXPECT_NO_THROW(
      RefuseBandsBeyondMemory("a.png", info, ComputeGrid(info.width, info.height, 256, 1), 8));
  info.width = 2'000'000'000;
  try {
    RefuseBandsBeyondMemory("wide.png", info, ComputeGrid(info.width, info.height, 256, 1), 2);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()),
              "wide.png: its tile rows of 2000000000 x 256 pixels need about "
              "11444.1 GiB at once, which cannot be had");
  }
}

}  // namespace
}  // namespace bmp2pyr
