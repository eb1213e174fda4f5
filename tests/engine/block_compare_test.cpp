/*
 * Compares data blocks with a reference and checks the worst sector, that is the largest number of
 * differing bits within one 512-byte sector. The same flipped bits go through CompareBlock with a
 * full-size reference and CompareBlockRepeating with a short one, and both must agree. A second
 * test holds one result against ComputeBit at several limits.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "engine/block_compare.h"

namespace engine {
namespace {

TEST(BlockCompare, ARepeatingReferenceFindsTheSameWorstSectorAsAWholeBlockOne) {
  constexpr std::int32_t kPeriod = 2048;  // four sectors
  struct Case {
    const char* what;
    std::int32_t length;
    std::vector<std::pair<std::int32_t, std::uint8_t>> flips;  // byte, bits flipped in it
    std::int32_t worst;
  };
  // Bits add up inside a sector but not across sectors. Bytes 7680 and 8191 both lie in sector 15,
  // giving 4 + 2 = 6, while 2047 and 2048 lie in sectors 3 and 4, so the worst stays 3.
  const Case cases[] = {
      {"no bit differs", 8192, {}, 0},
      {"one bit in the first piece", 8192, {{3, 0x01}}, 1},
      {"the last byte of a later piece", 8192, {{6143, 0x80}}, 1},
      {"bits of one sector across two bytes of the last piece", 8192, {{7680, 0x0F}, {8191, 0x03}}, 6},
      {"the worst sector in the second piece", 8192, {{100, 0x01}, {2600, 0xFF}}, 8},
      {"sectors either side of a piece bound count apart", 8192, {{2047, 0x07}, {2048, 0x07}}, 3},
      {"a block shorter than one piece", 1536, {{1535, 0x11}}, 2},
      {"a last piece of one partial sector", 4096 + 100, {{4096 + 99, 0x01}, {4096, 0x02}}, 2},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> data(static_cast<std::size_t>(c.length), 0xFF);
    for (const auto& [byte, bits] : c.flips) data[static_cast<std::size_t>(byte)] ^= bits;
    const std::vector<std::uint8_t> piece(kPeriod, 0xFF), whole(data.size(), 0xFF);
    EXPECT_EQ(CompareBlockRepeating(data.data(), c.length, piece.data(), kPeriod).worst, c.worst) << c.what;
    EXPECT_EQ(CompareBlock(data.data(), whole.data(), c.length).worst, c.worst) << c.what;
  }
}

TEST(BlockCompare, TheOneComparisonJudgesEveryLimitAsComputeBitAtThatLimitDoes) {
  for (const int flipped : {0, 1, 4, 5, 8}) {
    std::vector<std::uint8_t> data(4096, 0xFF);
    const std::vector<std::uint8_t> reference(data.size(), 0xFF);
    // Shifting makes a mask of low bits: 5 gives 0x1F and 0 leaves the byte alone, in which case
    // sector 5 is the worst with its one bit.
    data[600] ^= static_cast<std::uint8_t>((1u << flipped) - 1);  // `flipped` bits of sector 1
    data[3000] ^= 0x01;                                            // and one of sector 5
    const BlockBits bits = CompareBlock(data.data(), reference.data(), 4096);
    for (const std::int32_t limit : {-1, 0, 1, 4, 7}) {
      EXPECT_EQ(bits.Beyond(limit), ::ComputeBit(data.data(), reference.data(), 4096, limit))
          << flipped << " bits, limit " << limit;
    }
  }
}

}  // namespace
}  // namespace engine
