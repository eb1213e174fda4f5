/*
 * Moves single settings between a StationConfig and the settings file, with the key table
 * supplying the section, key text, default and member to use. Reading and writing branch on the
 * key's kind, because an entry sets only the member pointer that matches it. TheStationConfig
 * hands out one shared record without a lock, so threads that change it must coordinate among
 * themselves.
 */
#include "config/station_config.h"

#include <cstdio>
#include <string>

#include "config/ini_text.h"
#include "config/profile.h"

namespace config {

const ConfigKeyInfo* FindConfigKey(std::string_view key) {
  for (const ConfigKeyInfo& info : kStationConfigKeys) {
    if (IniNamesEqual(key, info.key)) return &info;
  }
  return nullptr;
}

int ReadConfigKey(const CProfile& profile, ConfigKey key, StationConfig& config) {
  const ConfigKeyInfo& info = KeyInfo(key);
  if (info.kind == ConfigValueKind::kInt) {
    return profile.ReadInt(info.section, info.key, info.int_default, config.*info.int_field);
  }
  platform::GbkText& field = config.*info.text_field;
  field = profile.ReadString(info.section, info.key, info.text_default, kTextReadSize);
  // A missing key with a non-empty default counts as 1: without VID in the file the field becomes
  // "3A7C".
  return field.empty() ? 0 : 1;
}

int WriteConfigKey(const CProfile& profile, ConfigKey key, const StationConfig& config) {
  const ConfigKeyInfo& info = KeyInfo(key);
  if (info.kind == ConfigValueKind::kInt) {
    return profile.WriteInt(info.section, info.key, config.*info.int_field);
  }
  return profile.WriteString(info.section, info.key, (config.*info.text_field).bytes());
}

int WriteConfigText(const CProfile& profile, ConfigKey key, std::string_view text) {
  const ConfigKeyInfo& info = KeyInfo(key);
  return profile.WriteString(info.section, info.key, text);
}

StationConfig& TheStationConfig() {
  static StationConfig config;
  return config;
}

}  // namespace config
