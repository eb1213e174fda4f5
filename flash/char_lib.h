// The LCD character library: three carried parts written into the disk's LCD area.
#pragma once

#include <cstddef>
#include <cstdint>

namespace flash {

// The parts: resource id (type "CHAR_LIB", the program's own module) and first sector.
struct CharLibPart {
  std::uint32_t id;
  std::int32_t first_sector;
};
inline constexpr char kCharLibType[] = "CHAR_LIB";
inline constexpr CharLibPart kCharLibParts[] = {{131, 0}, {132, 600}, {133, 700}};
// The LCD area's device mode.
inline constexpr std::uint8_t kLcdMode = 1;

// Sectors written for a part of `bytes` bytes: bytes / 512 + 1 (one extra sector when the size
// is a multiple of 512; the bytes beyond the part are 0).
std::int32_t CharLibSectors(std::size_t bytes);

// Writes the three parts in order, each after switching the device to the LCD area; a missing
// part is skipped, write results are not examined.
void WriteCharLib(int slot);

}  // namespace flash
