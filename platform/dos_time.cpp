/*
 * Packs a UTC calendar time into two 16-bit DOS words, checking every field it uses before the
 * arithmetic, so out is written only on success.
 */
#include "platform/dos_time.h"

namespace platform {

bool ToDosDateTime(const std::tm& utc, DosDateTime& out) {
  int year = utc.tm_year + 1900;
  if (year < 1980 || year > 2107 || utc.tm_mon < 0 || utc.tm_mon > 11 || utc.tm_mday < 1 ||
      utc.tm_mday > 31 || utc.tm_hour < 0 || utc.tm_hour > 23 || utc.tm_min < 0 ||
      utc.tm_min > 59 || utc.tm_sec < 0 || utc.tm_sec > 60) {
    return false;
  }
  int second = utc.tm_sec > 59 ? 59 : utc.tm_sec;  // a leap second keeps the word in range
  // 15 March 2024 gives 44 * 512 + 3 * 32 + 15 = 22639; the last year, 2107, gives 127 * 512,
  // which still fits.
  out.date = static_cast<std::uint16_t>((year - 1980) * 512 + (utc.tm_mon + 1) * 32 + utc.tm_mday);
  out.time = static_cast<std::uint16_t>(utc.tm_hour * 2048 + utc.tm_min * 32 + second / 2);
  return true;
}

bool DosDateTimeNowUtc(DosDateTime& out) {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  if (gmtime_r(&now, &utc) == nullptr) return false;
  return ToDosDateTime(utc, out);
}

}  // namespace platform
