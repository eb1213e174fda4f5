/*
 * Checks how a flash geometry becomes a capacity class and how that class is worded for the slot
 * row and the information dialog. Type and sectors per block select both the row of bounds and the
 * wording, so each test lists cases per group.
 */
#include <gtest/gtest.h>

#include "engine/capacity_class.h"

namespace engine {
namespace {

using C = CapacityClassId;

struct ClassCase {
  std::int32_t type;
  std::int64_t blocks;
  std::int32_t sectors;
  C expected;
};

// A block count equal to a bound still belongs to it and one more moves on: 16384 is 128MB and
// 16385 is 256MB for type 3 with 16 sectors. With other block sizes type 3 halves first, so 40000
// becomes 20000 and lands in 256MB, while 1 becomes 0 and is unrecognised.
TEST(CapacityClass, ChoosesTheFirstBoundOfTheRowByTypeAndBlockSize) {
  const ClassCase cases[] = {
      // flash type 3, block size 16: N itself
      {3, 16384, 16, C::k128MB}, {3, 16385, 16, C::k256MB}, {3, 262144, 16, C::k2GB},
      {3, 262145, 16, C::kUnrecognised},
      // flash type 3, other block sizes: N / 2
      {3, 40000, 32, C::k256MB}, {3, 32768, 32, C::k128MB}, {3, 524288, 64, C::k2GB},
      {3, 524290, 64, C::kUnrecognised}, {3, 1, 32, C::kUnrecognised},
      // other types
      {1, 512, 512, C::k128MB}, {1, 4096, 512, C::k1GB}, {1, 16384, 512, C::k4GB},
      {1, 16385, 512, C::kUnrecognised},
      {1, 131072, 32, C::k1GB}, {1, 262145, 32, C::kUnrecognised},
      {2, 4096, 64, C::k128MB}, {2, 65536, 64, C::k2GB}, {2, 65537, 64, C::kUnrecognised},
      {1, 1025, 256, C::k256MB}, {1, 1024, 256, C::k128MB}, {1, 32768, 256, C::k4GB},
      {1, 32769, 256, C::kUnrecognised}, {0, 8192, 16, C::k1GB},
      // no geometry
      {1, 0, 256, C::kUnrecognised}, {1, -5, 512, C::kUnrecognised}, {3, 0, 16, C::kUnrecognised},
  };
  for (const ClassCase& c : cases) {
    EXPECT_EQ(CapacityClass(c.type, c.blocks, c.sectors), c.expected)
        << "type " << c.type << " blocks " << c.blocks << " sectors " << c.sectors;
  }
}

struct TextCase {
  C id;
  std::int32_t type;
  std::int32_t sectors;
  const char* slot_text;
  const char* info_text;
};

// Trailing blanks and the odd 1G are part of the expected texts. Type 1 at 512 sectors gives "1G "
// in the dialog, at 256 "1GB " and at 64 "1GB" without a blank, so tidying the strings breaks the
// test.
TEST(CapacityClass, RendersTheSlotRowAndInformationDialogTextsOfEachGroup) {
  const TextCase cases[] = {
      {C::k128MB, 3, 16, "闪存容量:128MB", "128MB"},
      {C::k256MB, 1, 32, "闪存容量:256MB", "256MB"},
      {C::k1GB, 1, 64, "闪存容量:1GB", "1GB"},
      {C::k2GB, 3, 32, "闪存容量:2GB", "2GB"},
      {C::kUnrecognised, 3, 16, "闪存容量不能识别 ", "闪存容量不能识别."},
      {C::k128MB, 1, 512, "闪存容量:128MB ", "128MB"},
      {C::k256MB, 1, 256, "闪存容量:256MB ", "256MB"},
      {C::k512MB, 1, 512, "闪存容量:512MB ", "512MB"},
      {C::k1GB, 1, 512, "闪存容量:1GB ", "1G "},
      {C::k1GB, 1, 256, "闪存容量:1GB ", "1GB "},
      {C::k2GB, 1, 512, "闪存容量:2GB ", "2GB "},
      {C::k4GB, 1, 512, "闪存容量:4GB ", "4GB "},
      {C::k4GB, 1, 128, "闪存容量:4GB ", "4GB "},
      {C::kUnrecognised, 1, 128, "闪存容量不能识别 ", "闪存容量不能识别."},
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(CapacitySlotText(c.id, c.type, c.sectors).ToUtf8(), std::string(c.slot_text))
        << c.slot_text;
    EXPECT_EQ(CapacityInfoText(c.id, c.type, c.sectors).ToUtf8(), std::string(c.info_text))
        << c.info_text;
  }
}

}  // namespace
}  // namespace engine
