/*
 * Computes the number of blocks that the area planning starts from, by arithmetic on its arguments
 * alone, with no device access and no stored state. The factory route looks up the exact block
 * total in a table row and replaces it with a configured value times the row's factor; its caller
 * applies the usable limit. The scan route scales the raw total with ScanStartCapacity and passes
 * it to ReduceScanCapacity, which takes the usable limit into account itself.
 */
#include "flash/iir_capacity.h"

#include <algorithm>
#include <array>

#include "flash/iir_table.h"

namespace flash {
namespace {

constexpr int kClassCount = 6;  // 128M, 256M, 512M, 1G, 2G, 4G
constexpr std::uint32_t kNoKey = 0;

// Keys are in the same class order as the configuration arrays in ApplyRow, so one index serves
// all three. The factor turns configured values into blocks.
struct CapacityRow {
  std::array<std::uint32_t, kClassCount> keys;  // kNoKey: the class has no key in this row
  std::uint32_t factor;
};

// The keys are block totals: 8192 blocks x 32 sectors x 512 bytes = 128 MB, the first class.
constexpr CapacityRow kType2Sectors32{{8192, 16384, 32768, 65536, kNoKey, kNoKey}, 4};
constexpr CapacityRow kType2Sectors64{{4096, 8192, 16384, 32768, 65536, kNoKey}, 32};
constexpr CapacityRow kType2Other{{512, 1024, 2048, 4096, 8192, 16384}, 4};
constexpr CapacityRow kOtherTypes{{1024, 2048, 4096, 8192, 16384, 32768}, 8};

void ApplyRow(const CapacityRow& row, const config::StationConfig& c, CapacityClass& v) {
  const std::int32_t usable[kClassCount] = {c.F128M, c.F256M, c.F512M, c.F1G, c.F2G, c.F4G};
  const std::int32_t cd[kClassCount] = {c.CD128M, c.CD256M, c.CD512M, c.CD1G, c.CD2G, c.CD4G};
  for (int k = 0; k < kClassCount; ++k) {
    // The test for kNoKey keeps a total of 0 blocks from matching an empty column.
    if (row.keys[k] == kNoKey || row.keys[k] != v.capacity) continue;
    const auto f = static_cast<std::uint32_t>(usable[k]);
    if (f != 0) v.capacity = f * row.factor;
    v.cd_size = static_cast<std::uint32_t>(cd[k]) * row.factor;
    // Leaving at once keeps the new capacity from being matched against a later key of the same
    // row.
    return;
  }
}

}  // namespace

CapacityClass ApplyCapacityTable(const config::StationConfig& c, std::uint32_t flash_type,
                                 std::uint32_t block_sectors, std::uint32_t total_blocks) {
  CapacityClass v{total_blocks, 0};
  if (flash_type == kFlashType3) return v;
  if (flash_type == kFlashType2) {
    // The result feeds the next row: 32768 blocks with F512M = 512 become 2048, which is again the
    // 512M key there.
    if (block_sectors == 32) ApplyRow(kType2Sectors32, c, v);
    ApplyRow(block_sectors == 64 ? kType2Sectors64 : kType2Other, c, v);
    return v;
  }
  ApplyRow(kOtherTypes, c, v);
  return v;
}

std::uint32_t ScanStartCapacity(std::uint32_t chips, std::uint32_t blocks_per_chip) {
  // For example, 2 chips of 2048 blocks give 4096000 >> 10 = 4000.
  return (chips * blocks_per_chip * 1000u) >> 10;
}

std::uint32_t ReduceScanCapacity(std::uint32_t flash_type, std::uint32_t capacity,
                                 std::uint32_t usable) {
  if (flash_type == kFlashType3) {
    std::uint32_t v = capacity >> 2;
    // The step is fixed from the starting value. Capacity 16000 gives v = 4000 and step 100; with
    // 3850 usable, v falls to 3800 and 15200 is returned.
    const std::uint32_t step = (v / 1000) * 25;
    while (v > usable) {
      // A step of 0 (v below 1000) would loop forever, and subtracting more than v would wrap
      // around.
      if (step == 0 || v < step) {
        v = usable;
        break;
      }
      v -= step;
    }
    return v << 2;
  }
  const bool type2 = flash_type == kFlashType2;
  // Integer division picks the size group. For types other than 2, 4000 gives e = 4 and f = 18,
  // hence 4000 - 72 = 3928.
  const std::uint32_t e = capacity / (type2 ? 500u : 1000u);
  std::uint32_t f = usable;
  switch (e) {
    case 1: f = type2 ? 9 : 16; break;
    case 2: f = type2 ? 4 : 14; break;
    case 4: f = type2 ? 4 : 18; break;
    case 8: f = 1; break;
    case 16: f = type2 ? 6 : 25; break;
    case 32: f = type2 ? 5 : 10; break;
    default: break;
  }
  if (type2) {
    // For type 2 a first correction is made here and f * e comes off below: 4000 becomes 3933 - 8
    // = 3925, and 2000 becomes 2000 - 19 - 16 = 1965.
    if (e == 8) capacity = 3933;
    else if (e == 4) capacity -= 19;
    else capacity -= f * e;
    capacity -= f * e;
  } else {
    if (e == 8) capacity = 7968;
    else capacity -= f * e;
  }
  return std::min(capacity, usable);
}

}  // namespace flash
