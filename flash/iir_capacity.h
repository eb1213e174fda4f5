// The capacity of the data area before the areas are taken off: the factory build maps the
// flash size to the configured size class; the scan stage's build reduces a size worked out
// from the flash geometry.
#pragma once

#include <cstdint>

#include "config/station_config.h"

namespace flash {

struct CapacityClass {
  std::uint32_t capacity = 0;  // blocks
  std::uint32_t cd_size = 0;   // blocks; 0 when no size class applied
};

// The capacity table, applied to T = total blocks (before the minimum with the usable blocks):
// flash type 3 has no mapping; type 2 with 32-sector blocks applies its own row and then the
// row for blocks other than 64 sectors to the value the first produced; type 2 with 64-sector
// blocks and every other type one row each. A class whose usable capacity is 0 is "not fixed":
// the capacity keeps the value it had, the CD-ROM size of the class still applies.
CapacityClass ApplyCapacityTable(const config::StationConfig& c, std::uint32_t flash_type,
                                 std::uint32_t block_sectors, std::uint32_t total_blocks);

// The scan build's starting capacity: chips x blocks x 1000 / 1024 (32-bit, product first).
std::uint32_t ScanStartCapacity(std::uint32_t chips, std::uint32_t blocks_per_chip);

// The scan build's reduction of `capacity` with the usable blocks U (32-bit unsigned
// arithmetic throughout): flash type 3 steps down in steps of (v / 1000) x 25 while above U
// (a step of 0, or one that would pass below zero, ends with v = U); type 2 and the others
// subtract their factor tables and take the minimum with U.
std::uint32_t ReduceScanCapacity(std::uint32_t flash_type, std::uint32_t capacity,
                                 std::uint32_t usable);

}  // namespace flash
