// The line settings: section [LINE] of the settings file.
//
//   DATABASE=  libpq connection string of the line database; empty: no line (a station alone)
//   STATION=   the station's name in the line (default: the host name)
//   LEASE=     serial numbers taken per lease (default 64)
//   LEASED=    the station's own note of its serial leases (written by the station)
#pragma once

#include <cstdint>
#include <string>

namespace line {

inline constexpr char kSectionLine[] = "LINE";
inline constexpr char kKeyDatabase[] = "DATABASE";
inline constexpr char kKeyStation[] = "STATION";
inline constexpr char kKeyLease[] = "LEASE";
inline constexpr char kKeyLeased[] = "LEASED";
inline constexpr std::int32_t kDefaultLease = 64;
// A lease larger than this is taken as this many.
inline constexpr std::int32_t kMaxLease = 1 << 20;

struct LineSettings {
  std::string database;  // as written (no password is ever shown from it: MaskedConninfo)
  std::string station;   // UTF-8
  std::int32_t lease = kDefaultLease;
  bool enabled() const { return !database.empty(); }
};

// Reads [LINE] of the settings file `profile_path`. A LEASE below 1 counts as the default.
LineSettings ReadLineSettings(const std::string& profile_path);

}  // namespace line
