#include "config/load_configuration.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "config/profile.h"
#include "config/settings_check.h"

namespace config {
namespace {

// Why the file gave no settings, or empty when it was read as text.
std::string FileProblem(const CProfile& profile, ProfileFileState state) {
  if (state == ProfileFileState::kMissing) return "does not exist";
  if (state == ProfileFileState::kUnreadable) {
    struct stat info {};
    if (::stat(profile.path().c_str(), &info) != 0) return std::strerror(errno);
    if (!S_ISREG(info.st_mode)) return "is not a regular file";
    if (static_cast<std::size_t>(info.st_size) > kMaxProfileBytes) {
      return "is larger than " + std::to_string(kMaxProfileBytes / (1024 * 1024)) + " MB";
    }
    return "cannot be read";
  }
  const std::string* bytes = profile.KeptBytes();
  if (bytes == nullptr) return {};
  const std::string_view text(*bytes);
  if (text.starts_with("\xff\xfe") || text.starts_with("\xfe\xff")) {
    return "is UTF-16 text; the settings file must be GBK text";
  }
  if (text.find('\0') != std::string_view::npos) {
    return "holds binary data (zero bytes), not settings text";
  }
  return {};
}

std::string RefusedName(ReservedNameResult by, const StationConfig& config) {
  const char* key = "DISK_NAME";
  const platform::GbkText* value = &config.DISK_NAME;
  if (by == ReservedNameResult::kVendorRefused) {
    key = "P_NAME";
    value = &config.P_NAME;
  } else if (by == ReservedNameResult::kProductRefused) {
    key = "V_NAME";
    value = &config.V_NAME;
  }
  return std::string(key) + "=" + value->ToUtf8Lossy() +
         " holds a reserved name (a missing key takes its default)";
}

ConfigLoadOutcome Refused(ReservedNameResult by, const CProfile& profile, ProfileFileState state,
                          const StationConfig& config) {
  std::string why = FileProblem(profile, state);
  if (why.empty()) why = RefusedName(by, config);
  return ConfigLoadOutcome{ConfigLoadResult::kRefused, by, kInputErrorText,
                           std::string(kProfileFileName) + ": " + profile.path() + " " + why};
}

}  // namespace

ConfigLoadOutcome LoadConfiguration(const std::string& profile_path, StationConfig& config) {
  CProfile profile(profile_path);
  const ProfileFileState state = profile.KeepContent();
  for (std::size_t i = 0; i < kStationConfigKeys.size(); ++i) {
    auto key = static_cast<ConfigKey>(i);
    ReadConfigKey(profile, key, config);
    if (key == ConfigKey::DISK_NAME && !LabelIsAllowed(config.DISK_NAME)) {
      return Refused(ReservedNameResult::kLabelRefused, profile, state, config);
    }
  }
  if (!VendorTextIsAllowed(config.P_NAME)) {
    return Refused(ReservedNameResult::kVendorRefused, profile, state, config);
  }
  if (!ProductTextIsAllowed(config.V_NAME)) {
    return Refused(ReservedNameResult::kProductRefused, profile, state, config);
  }
  // A value out of its range, or a file the settings name that cannot be used, would give
  // disks the station knows to be wrong.
  if (const std::optional<SettingRefusal> refusal = CheckSettings(config)) {
    ConfigLoadOutcome out{ConfigLoadResult::kRefused, ReservedNameResult::kAccepted, kInputErrorText,
                          std::string(kProfileFileName) + ": " + profile.path() + " " + RefusalLine(*refusal)};
    out.refused_key = refusal->key;
    return out;
  }
  return ConfigLoadOutcome{};
}

ConfigLoadOutcome LoadConfiguration() {
  return LoadConfiguration(GetProfilePath(), TheStationConfig());
}

}  // namespace config
