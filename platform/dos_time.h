// DOS date and time words as FAT directory entries store them.
#pragma once

#include <cstdint>
#include <ctime>

namespace platform {

struct DosDateTime {
  std::uint16_t date = 0;  // (year - 1980) * 512 + month * 32 + day
  std::uint16_t time = 0;  // hour * 2048 + minute * 32 + second / 2
};

// Converts a broken-down UTC time (std::tm fields: years since 1900, months 0 to 11).
// No value for years outside 1980 to 2107, which the date word cannot hold.
bool ToDosDateTime(const std::tm& utc, DosDateTime& out);

// The current UTC time as DOS date and time.
bool DosDateTimeNowUtc(DosDateTime& out);

}  // namespace platform
