/*
 * Checks the lookup from a flash ID to a table entry, then the consistency of the table itself.
 */
#include <gtest/gtest.h>

#include "engine/flash_table.h"

namespace engine {
namespace {

// One lookup: the ID read from the device, the entry expected to win and the chip count expected
// in the resulting descriptor.
struct MatchCase {
  const char* scenario;
  FlashId id;
  int entry;     // -1: no match
  int chips_byte;
};

class FlashTableMatch : public ::testing::TestWithParam<MatchCase> {};

TEST_P(FlashTableMatch, PicksTheLastMatchingEntryAndSetsTheChipsByte) {
  const MatchCase& c = GetParam();
  const std::optional<FlashMatch> m = MatchFlashDescriptor(c.id);
  if (c.entry < 0) {
    EXPECT_FALSE(m.has_value()) << c.scenario;
    return;
  }
  ASSERT_TRUE(m.has_value()) << c.scenario;
  EXPECT_EQ(m->entry, c.entry) << c.scenario;
  // The result must be the table's descriptor with just the chips byte replaced, since that byte
  // follows the ID that was read and not the entry.
  FlashDescriptorBytes expected = kFlashTable[static_cast<std::size_t>(c.entry)].descriptor;
  expected[kDescriptorChipsByte] = static_cast<std::uint8_t>(c.chips_byte);
  EXPECT_EQ(m->descriptor, expected) << c.scenario;
}

// The first case shows both rules: entry 9 has a one-chip key, yet it wins as the last match, and
// the chips byte becomes 2 because the ID repeats its first four bytes. In the fourth case entry 1
// has a two-chip key, but the second half of the ID is zero, so the byte becomes 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, FlashTableMatch,
    ::testing::Values(
        MatchCase{"two chips EC D5 55 25 match entries 8 and 9, entry 9 wins",
                  {0xEC, 0xD5, 0x55, 0x25, 0xEC, 0xD5, 0x55, 0x25}, 9, 2},
        MatchCase{"one chip EC D5 55 25", {0xEC, 0xD5, 0x55, 0x25, 0, 0, 0, 0}, 9, 1},
        MatchCase{"98 DA 84 A5 matches entry 0 with one chip", {0x98, 0xDA, 0x84, 0xA5, 0, 0, 0, 0}, 0, 1},
        MatchCase{"a two-chip entry's key seen as one chip", {0xAD, 0xDC, 0x84, 0x25, 0, 0, 0, 0}, 1, 1},
        MatchCase{"only the first four bytes are compared",
                  {0x51, 0xF1, 0x28, 0x15, 0x99, 0x98, 0x97, 0x96}, 11, 1},
        MatchCase{"the configured reply is no table key", {1, 2, 3, 4, 5, 6, 7, 8}, -1, 0},
        MatchCase{"an unknown chip", {0x11, 0x22, 0x33, 0x44, 0, 0, 0, 0}, -1, 0},
        MatchCase{"one byte off", {0x98, 0xDA, 0x84, 0xA6, 0, 0, 0, 0}, -1, 0}));

TEST(FlashTable, HoldsTwelveEntriesWhoseTwoChipKeysRepeatTheirFirstHalf) {
  int two_chip = 0;
  for (const FlashTableEntry& e : kFlashTable) {
    const bool zeros = e.key[4] == 0 && e.key[5] == 0 && e.key[6] == 0 && e.key[7] == 0;
    // A two-chip key is the same four bytes twice; a one-chip key has zeros in its second half.
    // The chips byte stored in the entry must agree with the form of its key.
    const bool repeat = std::equal(e.key.begin(), e.key.begin() + 4, e.key.begin() + 4);
    EXPECT_TRUE(zeros || repeat);
    if (repeat) {
      ++two_chip;
      EXPECT_EQ(e.descriptor[kDescriptorChipsByte], 2);
    } else {
      EXPECT_EQ(e.descriptor[kDescriptorChipsByte], 1);
    }
  }
  EXPECT_EQ(two_chip, 4);  // entries 1, 5, 6 and 8
  EXPECT_EQ(kFlashTable[10].descriptor[11], 1);
  EXPECT_EQ(kFlashTable[7].descriptor[7], 0x10);
}

}  // namespace
}  // namespace engine
