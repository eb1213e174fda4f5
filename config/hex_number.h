// Hex texts of the settings file (USB IDs, serial numbers) as bytes and numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace config {

// Upper-cases the ASCII letters, keeps only 0-9 and A-F in order (so "0x1A2B" keeps 01A2B) and
// takes them two at a time, the first as the high nibble; an odd last digit is the high nibble
// of a last byte ("ABC" gives AB C0).
std::vector<std::uint8_t> HexToBytes(std::string_view text);
// The same into `bytes`: writes at most bytes.size() bytes; `count` receives the number
// written.
void HexToBytes(std::string_view text, std::span<std::uint8_t> bytes, std::size_t& count);

// Starts from 0 and for each byte shifts left by 8 and adds it: the last four bytes remain.
std::uint32_t HexBytesToNumber(std::span<const std::uint8_t> bytes);

}  // namespace config
