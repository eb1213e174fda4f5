#include "config/hex_number.h"

namespace config {
namespace {

// The nibble of a hex digit after upper-casing, or -1 for a character that is dropped.
int Nibble(char c) {
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Calls put(byte) for each byte the text encodes, until put returns false.
template <typename Put>
void ForEachHexByte(std::string_view text, Put put) {
  int high = -1;
  for (char c : text) {
    int nibble = Nibble(c);
    if (nibble < 0) continue;
    if (high < 0) {
      high = nibble;
    } else {
      if (!put(static_cast<std::uint8_t>(high << 4 | nibble))) return;
      high = -1;
    }
  }
  if (high >= 0) put(static_cast<std::uint8_t>(high << 4));
}

}  // namespace

std::vector<std::uint8_t> HexToBytes(std::string_view text) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() / 2 + 1);
  ForEachHexByte(text, [&](std::uint8_t b) {
    bytes.push_back(b);
    return true;
  });
  return bytes;
}

void HexToBytes(std::string_view text, std::span<std::uint8_t> bytes, std::size_t& count) {
  count = 0;
  if (bytes.empty()) return;
  ForEachHexByte(text, [&](std::uint8_t b) {
    bytes[count++] = b;
    return count < bytes.size();
  });
}

std::uint32_t HexBytesToNumber(std::span<const std::uint8_t> bytes) {
  std::uint32_t number = 0;
  for (std::uint8_t b : bytes) number = number << 8 | b;
  return number;
}

}  // namespace config
