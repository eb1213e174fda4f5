// HexToBytes on any bytes: one byte per pair of kept digits (an odd last digit as a high
// nibble), the bounded form a prefix of the whole, the number the last four bytes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "config/hex_number.h"

namespace {

int Digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<int> digits;
  for (char c : text) {
    if (Digit(c) >= 0) digits.push_back(Digit(c));
  }
  std::vector<std::uint8_t> bytes = config::HexToBytes(text);
  if (bytes.size() != (digits.size() + 1) / 2) std::abort();
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    int low = 2 * i + 1 < digits.size() ? digits[2 * i + 1] : 0;
    if (bytes[i] != (digits[2 * i] << 4 | low)) std::abort();
  }
  std::array<std::uint8_t, 5> bounded{};
  std::size_t count = 0;
  config::HexToBytes(text, bounded, count);
  if (count != std::min(bytes.size(), bounded.size())) std::abort();
  for (std::size_t i = 0; i < count; ++i) {
    if (bounded[i] != bytes[i]) std::abort();
  }
  std::uint32_t number = 0;
  std::size_t from = bytes.size() > 4 ? bytes.size() - 4 : 0;
  for (std::size_t i = from; i < bytes.size(); ++i) number = number << 8 | bytes[i];
  if (config::HexBytesToNumber(bytes) != number) std::abort();
  return 0;
}
