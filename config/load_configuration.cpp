/*
 * Fills the station configuration from the settings file and turns the first failed test into a
 * refusal with an English line and a Chinese explanation. LoadConfiguration keeps the file's
 * content and state, reads the keys in table order, and runs the name tests and then the settings
 * check. When a name test fails, Refused looks for a fault in the file itself through FileProblem
 * and falls back to RefusedName, which points at the key.
 */
#include "config/load_configuration.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "config/profile.h"
#include "config/settings_check.h"

namespace config {
namespace {

// Why the file gave no settings: one English line for standard error and its Chinese for the
// window; empty when the file was read as text.
struct FileRefusal {
  std::string line;
  platform::GbkText explanation;
};

platform::GbkText NamedFile(const platform::GbkText& what) {
  return QM_GBK("配置文件(") + platform::GbkText(kProfileFileName) + QM_GBK(")") + what;
}

// Tests run from the file's state to its content, and the first match gives the reason. An empty
// result means that the file is not to blame, and Refused then names the key.
FileRefusal FileProblem(const CProfile& profile, ProfileFileState state) {
  if (state == ProfileFileState::kMissing) return {"does not exist", NamedFile(QM_GBK("不存在"))};
  if (state == ProfileFileState::kUnreadable) {
    // The state says only that reading failed, so a fresh stat finds the reason; errno is
    // meaningful here only because stat itself failed.
    struct stat info {};
    if (::stat(profile.path().c_str(), &info) != 0) {
      return {std::strerror(errno), NamedFile(QM_GBK("无法读取"))};
    }
    if (!S_ISREG(info.st_mode)) {
      return {"is not a regular file", NamedFile(QM_GBK("不是普通文件"))};
    }
    // A file of exactly kMaxProfileBytes is not reported as too large.
    if (static_cast<std::size_t>(info.st_size) > kMaxProfileBytes) {
      const std::string mb = std::to_string(kMaxProfileBytes / (1024 * 1024));
      return {"is larger than " + mb + " MB",
              NamedFile(QM_GBK("大于") + platform::GbkText(mb) + QM_GBK(" MB"))};
    }
    return {"cannot be read", NamedFile(QM_GBK("无法读取"))};
  }
  const std::string* bytes = profile.KeptBytes();
  if (bytes == nullptr) return {};
  const std::string_view text(*bytes);
  // These are the UTF-16 byte order marks, little-endian and big-endian. They are tested before
  // the zero-byte search, since UTF-16 text usually holds zero bytes too and would be reported as
  // binary data.
  if (text.starts_with("\xff\xfe") || text.starts_with("\xfe\xff")) {
    return {"is UTF-16 text; the settings file must be GBK text",
            NamedFile(QM_GBK("是UTF-16文本，须为GBK文本"))};
  }
  if (text.find('\0') != std::string_view::npos) {
    return {"holds binary data (zero bytes), not settings text",
            NamedFile(QM_GBK("含有二进制数据（零字节），不是参数文本"))};
  }
  return {};
}

// The DISK_NAME defaults cover the label refusal; the vendor test reads P_NAME and the product
// test reads V_NAME, so the key shown must follow that pairing.
FileRefusal RefusedName(ReservedNameResult by, const StationConfig& config) {
  const char* key = "DISK_NAME";
  const platform::GbkText* value = &config.DISK_NAME;
  if (by == ReservedNameResult::kVendorRefused) {
    key = "P_NAME";
    value = &config.P_NAME;
  } else if (by == ReservedNameResult::kProductRefused) {
    key = "V_NAME";
    value = &config.V_NAME;
  }
  return {std::string(key) + "=" + value->ToUtf8Lossy() +
              " holds a reserved name (a missing key takes its default)",
          QM_GBK("「") + platform::GbkText(key) + QM_GBK("」含有保留字（缺少的键取默认值）")};
}

ConfigLoadOutcome Refused(ReservedNameResult by, const CProfile& profile, ProfileFileState state,
                          const StationConfig& config) {
  FileRefusal why = FileProblem(profile, state);
  // A file problem takes precedence over the name, as the refused value may then be a default and
  // not something the operator typed.
  if (why.line.empty()) why = RefusedName(by, config);
  ConfigLoadOutcome out;
  out.result = ConfigLoadResult::kRefused;
  out.refused_by = by;
  out.message = kInputErrorText;
  out.detail = std::string(kProfileFileName) + ": " + profile.path() + " " + why.line;
  out.explanation = std::move(why.explanation);
  return out;
}

}  // namespace

ConfigLoadOutcome LoadConfiguration(const std::string& profile_path, StationConfig& config) {
  CProfile profile(profile_path);
  const ProfileFileState state = profile.KeepContent();
  for (std::size_t i = 0; i < kStationConfigKeys.size(); ++i) {
    auto key = static_cast<ConfigKey>(i);
    ReadConfigKey(profile, key, config);
    // Tested inside the loop, so a refused label returns before the keys after DISK_NAME are read;
    // config keeps the values already stored.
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
    ConfigLoadOutcome out;
    out.result = ConfigLoadResult::kRefused;
    out.message = kInputErrorText;
    out.detail = std::string(kProfileFileName) + ": " + profile.path() + " " + RefusalLine(*refusal);
    out.explanation = RefusalRowText(*refusal);
    out.refused_key = refusal->key;
    return out;
  }
  return ConfigLoadOutcome{};
}

ConfigLoadOutcome LoadConfiguration() {
  return LoadConfiguration(GetProfilePath(), TheStationConfig());
}

}  // namespace config
