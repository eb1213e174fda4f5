#include "config/load_configuration.h"

#include <cstddef>

#include "config/profile.h"

namespace config {
namespace {

ConfigLoadOutcome Refused(ReservedNameResult by) {
  return ConfigLoadOutcome{ConfigLoadResult::kRefused, by, kInputErrorText};
}

}  // namespace

ConfigLoadOutcome LoadConfiguration(const std::string& profile_path, StationConfig& config) {
  CProfile profile(profile_path);
  for (std::size_t i = 0; i < kStationConfigKeys.size(); ++i) {
    auto key = static_cast<ConfigKey>(i);
    ReadConfigKey(profile, key, config);
    if (key == ConfigKey::DISK_NAME && !LabelIsAllowed(config.DISK_NAME)) {
      return Refused(ReservedNameResult::kLabelRefused);
    }
  }
  if (!VendorTextIsAllowed(config.P_NAME)) return Refused(ReservedNameResult::kVendorRefused);
  if (!ProductTextIsAllowed(config.V_NAME)) return Refused(ReservedNameResult::kProductRefused);
  return ConfigLoadOutcome{};
}

ConfigLoadOutcome LoadConfiguration() {
  return LoadConfiguration(GetProfilePath(), TheStationConfig());
}

}  // namespace config
