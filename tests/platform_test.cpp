#include <gtest/gtest.h>

#include "platform/error.h"
#include "platform/number.h"
#include "platform/path.h"

namespace bmp2pyr {
namespace {

TEST(ReadNumber, LeadingIntegerRule) {
  const struct {
    const char* text;
    int32_t want;
  } cases[] = {
      {"110", 110},  {" 64abc", 64},      {"-5", -5},   {"abc", 0},    {"", 0},
      {"\t\n+7x", 7}, {"- 5", 0},         {"+-3", 0},   {"007", 7},    {"12 34", 12},
      {"2147483647", 2147483647},         {"2147483648", 2147483647},
      {"-2147483648", -2147483647 - 1},   {"-99999999999999999999", -2147483647 - 1},
      {"99999999999999999999999", 2147483647},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadNumber(c.text), c.want) << '"' << c.text << '"';
}

TEST(FolderOfPath, CutsAtTheLastSlash) {
  EXPECT_EQ(FolderOfPath("/maps/city.bmp"), "/maps");
  EXPECT_EQ(FolderOfPath("/maps/"), "/maps");
  EXPECT_EQ(FolderOfPath("/city.bmp"), "");
  EXPECT_EQ(FolderOfPath("a/b/c.dat"), "a/b");
}

TEST(FolderOfPath, NoSlashIsARangeCheckError) {
  try {
    FolderOfPath("city.bmp");
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Range check error");
  }
}

TEST(LevelFileName, NumberWithoutLeadingZeros) {
  EXPECT_EQ(LevelFileName("/maps", 12), "/maps/12.pyr");
  EXPECT_EQ(LevelFileName("/maps", 1), "/maps/1.pyr");
}

}  // namespace
}  // namespace bmp2pyr
