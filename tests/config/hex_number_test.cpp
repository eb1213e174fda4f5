/*
 * Checks hex reading with a table of texts, their bytes and the number those bytes make, then
 * checks that the form filling a caller's buffer stops at its end.
 */
#include "config/hex_number.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace config {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(HexToBytes, KeepsHexDigitsAndPairsThem) {
  // In "0x12" the x is dropped but the 0 stays a digit, so the bytes are 01 20.
  struct Case {
    const char* text;
    Bytes bytes;
    std::uint32_t number;
  } cases[] = {
      {"1234", {0x12, 0x34}, 0x1234},
      {"ABC", {0xAB, 0xC0}, 0xABC0},
      {"abc", {0xAB, 0xC0}, 0xABC0},
      {"0x12", {0x01, 0x20}, 0x0120},
      {"0x1A2B", {0x01, 0xA2, 0xB0}, 0x01A2B0},
      {"", {}, 0},
      {"xyz-!", {}, 0},
      {"12 34-56", {0x12, 0x34, 0x56}, 0x123456},
      {"0102030405", {1, 2, 3, 4, 5}, 0x02030405},
      {"\xd0\xc7" "F", {0xF0}, 0xF0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HexToBytes(c.text), c.bytes) << c.text;
    EXPECT_EQ(HexBytesToNumber(c.bytes), c.number) << c.text;
  }
}

TEST(HexToBytes, WritesNoMoreThanTheBufferHolds) {
  std::array<std::uint8_t, 3> buffer{0xEE, 0xEE, 0xEE};
  std::size_t count = 99;
  // Five bytes meet room for two: the third element must keep 0xEE, and count goes from 99 to 2.
  HexToBytes("0011223344", std::span(buffer).first(2), count);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(buffer, (std::array<std::uint8_t, 3>{0x00, 0x11, 0xEE}));
  HexToBytes("F", buffer, count);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(buffer[0], 0xF0);
  HexToBytes("12", std::span<std::uint8_t>(), count);
  EXPECT_EQ(count, 0u);
}

}  // namespace
}  // namespace config
