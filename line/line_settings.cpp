/*
 * Reads the line settings from the settings file, replacing a missing station name and an
 * out-of-range lease size.
 */
#include "line/line_settings.h"

#include "config/profile.h"
#include "platform/system.h"

namespace line {

LineSettings ReadLineSettings(const std::string& profile_path) {
  const config::CProfile profile(profile_path);
  LineSettings s;
  s.database = profile.ReadString(kSectionLine, kKeyDatabase).bytes();
  s.station = profile.ReadString(kSectionLine, kKeyStation).ToUtf8Lossy();
  if (s.station.empty()) s.station = platform::HostName();
  std::int32_t lease = kDefaultLease;
  profile.ReadInt(kSectionLine, kKeyLease, kDefaultLease, lease);
  // The two ends differ: 0 gives the default 64, while 2000000 is cut to 1048576.
  s.lease = lease < 1 ? kDefaultLease : (lease > kMaxLease ? kMaxLease : lease);
  return s;
}

}  // namespace line
