// The device library's pure helpers.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "kestrel/kestrel.h"
#include "platform/resource.h"
#include "platform/system.h"

namespace {

// A plain eight-bit sum: each step below changes a few bytes of the same table, so every expected
// value builds on the one before.
TEST(Helpers, CheckSumIsTheByteSumModulo256) {
  std::vector<std::uint8_t> table(512, 0);
  EXPECT_EQ(CheckSum(table.data(), 511), 0);
  table[0] = 0x55;
  table[1] = 0xAA;
  table[2] = 0x55;
  table[3] = 0xAA;
  EXPECT_EQ(CheckSum(table.data(), 511), 0xFE);  // 2 x 0xFF = 0x1FE
  table[510] = 3;
  table[511] = 0x77;  // byte 511 is not part of the sum over 511 bytes
  // 0x1FE + 3 = 0x201, which leaves 0x01 modulo 256; with byte 511 counted it would be 0x78.
  EXPECT_EQ(CheckSum(table.data(), 511), 0x01);
  EXPECT_EQ(CheckSum(table.data(), 0), 0);
}

// Differing bits are counted per 512-byte sector. The highest count comes back if it exceeds the
// tolerance, otherwise 0, so a result of 0 means "within tolerance" and not "identical".
TEST(Helpers, ComputeBitReportsTheWorstSectorBeyondTheTolerance) {
  struct Case {
    std::vector<std::pair<int, std::uint8_t>> flips;  // byte offset, xor mask
    int32_t length;
    int32_t tolerance;
    int32_t expected;
  };
  // The set bits of the masks give the expected count: 0x0F and 0x01 in one sector make 5, over a
  // tolerance of 4; 0xFF and 0x03 make 10 in the second sector, which beats the 4 in the first.
  const std::vector<Case> cases = {
      {{}, 2048, 0, 0},
      {{{0, 0x01}}, 2048, 0, 1},
      {{{0, 0x0F}, {511, 0x01}}, 2048, 4, 5},            // one sector with 5
      {{{0, 0x0F}, {512, 0x0F}}, 2048, 4, 0},            // 4 in two sectors: each within
      {{{0, 0x0F}, {512, 0xFF}, {1000, 0x03}}, 2048, 4, 10},  // worst sector 512..1023
      {{{2047, 0xFF}}, 2048, 7, 8},
      {{{600, 0xFF}}, 700, 4, 8},                        // a last, partial sector counts
      {{{1, 0xFF}}, 0, 0, 0},
  };
  for (const auto& c : cases) {
    // Both buffers stay 2048 bytes long whatever the case's length, so a flip beyond that length
    // is still a valid write and must not be counted.
    std::vector<std::uint8_t> ref(2048, 0x5A), data = ref;
    for (auto [at, mask] : c.flips) data[at] ^= mask;
    EXPECT_EQ(ComputeBit(data.data(), ref.data(), c.length, c.tolerance), c.expected)
        << "length " << c.length << " tolerance " << c.tolerance;
  }
}

// Random flips over sectors and lengths that end inside a word, a 64-byte run or a sector:
// the worst sector's count is the one a plain count of each byte's bits gives.
TEST(Helpers, ComputeBitCountsEveryBitOfEverySector) {
  // A fixed seed repeats the same flips on every run, so a failure can be reproduced.
  std::mt19937 random(7140);
  std::vector<std::uint8_t> ref(4096), data(4096);
  for (auto& b : ref) b = static_cast<std::uint8_t>(random());
  // For example, 2048 + 64 + 9 = 2121 ends 73 bytes into the fifth sector: one full 64-byte run,
  // one eight-byte word and a single byte.
  for (const int32_t length : {4096, 4095, 2048 + 64 + 9, 512 + 63, 511, 100, 8, 1}) {
    for (int round = 0; round < 20; ++round) {
      data = ref;
      const int flips = static_cast<int>(random() % 200);
      // Flips may hit the same byte twice, use a zero mask or land past the length, so the
      // expected count is taken from the buffers and not from the number of flips.
      for (int f = 0; f < flips; ++f) data[random() % data.size()] ^= static_cast<std::uint8_t>(random());
      int32_t worst = 0;
      for (int32_t at = 0; at < length; at += 512) {
        int32_t bits = 0;
        for (int32_t i = at; i < std::min(length, at + 512); ++i) bits += std::popcount<std::uint8_t>(data[i] ^ ref[i]);
        worst = std::max(worst, bits);
      }
      EXPECT_EQ(ComputeBit(data.data(), ref.data(), length, 0), worst) << "length " << length;
      // A tolerance equal to the worst count must give 0: only a count above the tolerance is
      // reported.
      EXPECT_EQ(ComputeBit(data.data(), ref.data(), length, worst), 0) << "length " << length;
    }
  }
}

// Any nonzero third argument sets the bit, as the 5 shows, and 0 clears it: 0xFF without bit 2
// (0x04) is 0xFB. A bit number outside 0 to 7 returns the value unchanged.
TEST(Helpers, SetBitSetsOrClearsOneBit) {
  EXPECT_EQ(SetBit(0x00, 0, 1), 0x01);
  EXPECT_EQ(SetBit(0x00, 7, 5), 0x80);
  EXPECT_EQ(SetBit(0xFF, 2, 0), 0xFB);
  EXPECT_EQ(SetBit(0x10, 4, 1), 0x10);
  EXPECT_EQ(SetBit(0x10, 8, 1), 0x10);  // no such bit
  EXPECT_EQ(SetBit(0x10, -1, 0), 0x10);
}

TEST(Helpers, CharToByteTakesPairsOfHexDigits) {
  struct Case {
    const char* text;
    int32_t result;
    std::vector<std::uint8_t> bytes;
  };
  // A digit left without a partner becomes a byte of its own, so "ABC" gives AB and 0C. On a bad
  // character the result is 0, but what was converted before it stays in the output and in the
  // count: "1G" leaves 01.
  for (const auto& c : std::vector<Case>{{"3C", 1, {0x3C}},
                                         {"3c", 1, {0x3C}},
                                         {"00ff10", 1, {0x00, 0xFF, 0x10}},
                                         {"ABC", 1, {0xAB, 0x0C}},
                                         {"3,", 0, {0x03}},
                                         {"1G", 0, {0x01}},
                                         {"G1", 0, {}},
                                         {"", 0, {}}}) {
    std::uint8_t out[8] = {};
    int32_t count = -1;
    EXPECT_EQ(CharToByte(c.text, out, &count), c.result) << c.text;
    // The lower limit of 0 keeps the end of the range from falling before its start if the count
    // is negative.
    EXPECT_EQ(std::vector<std::uint8_t>(out, out + std::max(count, 0)), c.bytes) << c.text;
  }
}

// The prefix may be in either case but needs at least one digit after it. Spaces and signs are
// refused, and a null pointer counts as a bad string.
TEST(Helpers, CheckHexStrAcceptsHexDigitsWithAnOptionalPrefix) {
  for (const char* good : {"1234", "0x8A3F", "0XffFF", "0"}) EXPECT_EQ(CheckHexStr(good), 1) << good;
  for (const char* bad : {"", "0x", "12G4", " 12", "-1"}) EXPECT_EQ(CheckHexStr(bad), 0) << bad;
  EXPECT_EQ(CheckHexStr(nullptr), 0);
}

TEST(Helpers, ExpandFileResWritesTheProgramsCarriedData) {
  // The process id in the name keeps test runs going on at the same time from writing to one file.
  const auto file = platform::TempDirectory() / ("kestrel-res-" + std::to_string(::getpid()));
  ASSERT_EQ(ExpandFileRes(0, "ENCRYPT_DATA", 130, file.c_str()), 1);
  std::ifstream in(file, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto expected = platform::FindResource(platform::ResourceModule::kProgram, "ENCRYPT_DATA", 130);
  ASSERT_TRUE(expected.has_value());
  EXPECT_EQ(bytes.size(), 1024u);
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), reinterpret_cast<const char*>(expected->data())));
  // The file is removed before the failing calls, so that the last check proves they did not
  // create one.
  std::filesystem::remove(file);
  EXPECT_EQ(ExpandFileRes(0, "ENCRYPT_DATA", 999, file.c_str()), 0);
  EXPECT_EQ(ExpandFileRes(7, "ENCRYPT_DATA", 130, file.c_str()), 0);
  EXPECT_FALSE(std::filesystem::exists(file));
}

}  // namespace
