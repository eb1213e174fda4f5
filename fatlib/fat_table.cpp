/*
 * Reads, writes and chains FAT entries in a memory buffer for the three FAT widths. GetFatEntry
 * and SetFatEntry do no bounds check, so AllocateChain first limits its range with
 * EntriesInBuffer. It then checks the whole run before writing, which leaves the FAT untouched on
 * failure.
 */
#include "fatlib/fat_table.h"

#include <algorithm>

#include "fatlib/little_endian.h"

namespace fatforge {

std::uint32_t EndOfChain(FatType type) {
  switch (type) {
    case FatType::kFat12: return 0xFFF;
    case FatType::kFat16: return 0xFFFF;
    case FatType::kFat32: return 0x0FFFFFFF;
    case FatType::kNone: break;
  }
  // 0 is no valid end mark, so AllocateChain uses it to reject kNone.
  return 0;
}

std::uint32_t EntriesInBuffer(FatType type, std::size_t bytes) {
  switch (type) {
    // An odd FAT12 entry n reaches byte n + n/2 + 1.
    case FatType::kFat12: return bytes < 2 ? 0 : static_cast<std::uint32_t>((bytes - 2) * 2 / 3 + 1);
    case FatType::kFat16: return static_cast<std::uint32_t>(bytes / 2);
    case FatType::kFat32: return static_cast<std::uint32_t>(bytes / 4);
    case FatType::kNone: break;
  }
  return 0;
}

std::size_t FatBytesThrough(FatType type, std::uint32_t n) {
  switch (type) {
    // Entry 340 ends at 340 + 170 + 2 = 512, exactly one sector; entry 341 needs 513, as its word
    // crosses into the next.
    case FatType::kFat12: return std::size_t{n} + n / 2 + 2;
    case FatType::kFat16: return 2 * (std::size_t{n} + 1);
    case FatType::kFat32: return 4 * (std::size_t{n} + 1);
    case FatType::kNone: break;
  }
  return 0;
}

std::uint32_t GetFatEntry(FatType type, const std::uint8_t* fat, std::uint32_t n) {
  switch (type) {
    case FatType::kFat12: {
      std::uint16_t w = Get16(fat + n + n / 2);
      // Two entries share three bytes. With 03 F0 FF at bytes 3 to 5, entry 2 is 0xF003 & 0x0FFF =
      // 3, and entry 3 is 0xFFF0 >> 4 = 0xFFF.
      return (n & 1) ? (w >> 4) : (w & 0x0FFF);
    }
    case FatType::kFat16: return Get16(fat + 2 * n);
    case FatType::kFat32: return Get32(fat + 4 * n) & 0x0FFFFFFF;
    case FatType::kNone: break;
  }
  return 0;
}

void SetFatEntry(FatType type, std::uint8_t* fat, std::uint32_t n, std::uint32_t value) {
  switch (type) {
    case FatType::kFat12: {
      std::uint8_t* p = fat + n + n / 2;
      std::uint16_t w = Get16(p);
      if (n & 1) {
        // The low 4 bits kept here are the top bits of entry n - 1; in the even case the high 4
        // bits belong to entry n + 1.
        w = static_cast<std::uint16_t>((w & 0x000F) | ((value & 0x0FFF) << 4));
      } else {
        w = static_cast<std::uint16_t>((w & 0xF000) | (value & 0x0FFF));
      }
      Put16(p, w);
      break;
    }
    case FatType::kFat16: Put16(fat + 2 * n, value & 0xFFFF); break;
    case FatType::kFat32: {
      std::uint32_t old = Get32(fat + 4 * n);
      Put32(fat + 4 * n, (old & 0xF0000000u) | (value & 0x0FFFFFFF));
      break;
    }
    case FatType::kNone: break;
  }
}

std::uint32_t AllocateChain(FatType type, std::uint8_t* fat, std::size_t bytes,
                            std::uint32_t clusterLimit, std::uint32_t count) {
  if (count == 0 || EndOfChain(type) == 0) return 0;
  std::uint32_t limit = std::min(clusterLimit, EntriesInBuffer(type, bytes));
  std::uint32_t first = kFirstCluster;
  while (first < limit && GetFatEntry(type, fat, first) != 0) ++first;
  // Testing first >= limit beforehand keeps the unsigned subtraction from wrapping, and
  // subtracting avoids an overflow of first + count.
  if (first >= limit || limit - first < count) return 0;
  // A used entry inside the run ends the attempt; no later gap is tried. With 2 free and 3 used, a
  // request for two clusters returns 0.
  for (std::uint32_t k = 0; k < count; ++k) {
    if (GetFatEntry(type, fat, first + k) != 0) return 0;
  }
  for (std::uint32_t k = 0; k < count; ++k) {
    std::uint32_t n = first + k;
    // For first = 5 and count = 3, entry 5 holds 6, entry 6 holds 7 and entry 7 the end mark.
    SetFatEntry(type, fat, n, k + 1 == count ? EndOfChain(type) : n + 1);
  }
  return first;
}

}  // namespace fatforge
