// The LCD character library: three carried parts written into the disk's LCD area.
#pragma once

#include <cstddef>
#include <cstdint>

namespace flash {

// The parts: resource id (type "CHAR_LIB", the program's own module), first sector and the
// size of the carried resource.
struct CharLibPart {
  std::uint32_t id;
  std::int32_t first_sector;
  std::size_t bytes;
};
inline constexpr char kCharLibType[] = "CHAR_LIB";
inline constexpr CharLibPart kCharLibParts[] = {{131, 0, 267616}, {132, 600, 4096}, {133, 700, 41804}};
// The LCD area's device mode.
inline constexpr std::uint8_t kLcdMode = 1;

// Sectors written for a part of `bytes` bytes: bytes / 512 + 1 (one extra sector when the size
// is a multiple of 512; the bytes beyond the part are 0).
constexpr std::int32_t CharLibSectors(std::size_t bytes) {
  return static_cast<std::int32_t>(bytes / 512 + 1);
}

// The first sector past the library's last part: what the LCD area must hold.
constexpr std::int32_t CharLibEndSector() {
  std::int32_t end = 0;
  for (const CharLibPart& part : kCharLibParts) {
    const std::int32_t part_end = part.first_sector + CharLibSectors(part.bytes);
    if (part_end > end) end = part_end;
  }
  return end;
}

// Writes the three parts in order, each after switching the device to the LCD area; a missing
// part is skipped, write results are not examined.
void WriteCharLib(int slot);

}  // namespace flash
