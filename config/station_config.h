// StationConfig: the process-wide configuration record, one value per settings-file key,
// named by its key; and the table of those keys (section, key, kind, default), in reading order.
//
// The table lets every dialog's save and reload be one call per key:
//   ReadConfigKey(profile, ConfigKey::SCAN_GRADE, config);
//   WriteConfigKey(profile, ConfigKey::DISK_NAME, config);
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/gbk_text.h"

namespace config {

class CProfile;

// Sections of the settings file.
inline constexpr char kSectionCapacity[] = "CAPACITY";
inline constexpr char kSectionOperate[] = "OPERATE";
inline constexpr char kSectionIir[] = "KVD40RB_IIR";
inline constexpr char kSectionSystem[] = "SYSTEM";
inline constexpr char kSectionProduce[] = "PRODUCE";
inline constexpr char kSectionRecord[] = "RECORD";
inline constexpr char kSectionVerify[] = "VERIFY";

// The default USB vendor ID: the maker's, as four hex digits and as the number ReadHexNumber
// gives for them.
inline constexpr char kDefaultVidText[] = "3A7C";
inline constexpr std::uint32_t kDefaultVid = 0x3A7C;

// Every key in reading order: X(section, field, key text, default). INT keys hold a signed
// 32-bit integer, TEXT keys GBK bytes. The field is named by its key ("RESET_TIME(Sec)", which
// is no C++ name, becomes RESET_TIME_Sec).
#define QM_STATION_CONFIG_KEYS(INT, TEXT)                        \
  INT(kSectionCapacity, SETCapacity, "SETCapacity", 0)           \
  INT(kSectionCapacity, CD128M, "CD128M", 0)                     \
  INT(kSectionCapacity, CD256M, "CD256M", 0)                     \
  INT(kSectionCapacity, CD512M, "CD512M", 0)                     \
  INT(kSectionCapacity, CD1G, "CD1G", 0)                         \
  INT(kSectionCapacity, CD2G, "CD2G", 0)                         \
  INT(kSectionCapacity, CD4G, "CD4G", 0)                         \
  INT(kSectionCapacity, F128M, "F128M", 0)                       \
  INT(kSectionCapacity, F256M, "F256M", 0)                       \
  INT(kSectionCapacity, F512M, "F512M", 0)                       \
  INT(kSectionCapacity, F1G, "F1G", 0)                           \
  INT(kSectionCapacity, F2G, "F2G", 0)                           \
  INT(kSectionCapacity, F4G, "F4G", 0)                           \
  INT(kSectionOperate, CREATE_CD, "CREATE_CD", 0)                \
  INT(kSectionOperate, FORMAT_DISK, "FORMAT_DISK", 0)            \
  INT(kSectionOperate, WRITE_SERIAL, "WRITE_SERIAL", 0)          \
  INT(kSectionOperate, READ_SERIAL, "READ_SERIAL", 0)            \
  INT(kSectionOperate, KX_SCAN_OPERATE, "KX_SCAN_OPERATE", 0)    \
  INT(kSectionOperate, KX_FACT_OPERATE, "KX_FACT_OPERATE", 0)    \
  INT(kSectionOperate, KX_ERASURE, "KX_ERASURE", 0)              \
  INT(kSectionOperate, FORMAT_TYPE, "FORMAT_TYPE", 0)            \
  INT(kSectionOperate, KXSCAN_TYPE, "KXSCAN_TYPE", 0)            \
  INT(kSectionIir, SCAN_GRADE, "SCAN_GRADE", 0)                  \
  INT(kSectionIir, REC_BADBLOCK, "REC_BADBLOCK", 0)              \
  INT(kSectionIir, DISK_TAG, "DISK_TAG", 0)                      \
  TEXT(kSectionIir, DISK_NAME, "DISK_NAME", "")                  \
  TEXT(kSectionIir, PATCH_FILE, "PATCH_FILE", "")                \
  TEXT(kSectionIir, ISO_FILE, "ISO_FILE", "")                    \
  TEXT(kSectionIir, RUN_TIMER, "RUN_TIMER", "")                  \
  TEXT(kSectionIir, RESET_TIME_Sec, "RESET_TIME(Sec)", "")       \
  INT(kSectionIir, REAL_TIME, "REAL_TIME", 1)                    \
  INT(kSectionIir, TIME, "TIME", 0)                              \
  TEXT(kSectionIir, VID, "VID", kDefaultVidText)                 \
  TEXT(kSectionIir, PID, "PID", "")                              \
  TEXT(kSectionIir, V_NAME, "V_NAME", "Vorel")                   \
  TEXT(kSectionIir, P_NAME, "P_NAME", "MemoByte")                \
  INT(kSectionIir, FACT_INDEX, "FACT_INDEX", 0)                  \
  INT(kSectionIir, ENCRYPT, "ENCRYPT", 0)                        \
  INT(kSectionIir, FDD_DISK, "FDD_DISK", 0)                      \
  INT(kSectionIir, AUTORUN, "AUTORUN", 0)                        \
  INT(kSectionIir, INI_FOURBANK, "INI_FOURBANK", 0)              \
  INT(kSectionIir, USB_V11, "USB_V11", 0)                        \
  INT(kSectionIir, HIDE_DISK, "HIDE_DISK", 0)                    \
  INT(kSectionIir, BOOT_DISK, "BOOT_DISK", 0)                    \
  INT(kSectionIir, ENCRYPT_TYPE, "ENCRYPT_TYPE", 0)              \
  INT(kSectionIir, LED_FLASH, "LED_FLASH", 0)                    \
  INT(kSectionIir, WRITE_PROTECT_0, "WRITE_PROTECT_0", 0)        \
  INT(kSectionIir, WRITE_PROTECT_1, "WRITE_PROTECT_1", 0)        \
  INT(kSectionIir, WRITE_PROTECT_2, "WRITE_PROTECT_2", 0)        \
  INT(kSectionIir, WRITE_PROTECT_3, "WRITE_PROTECT_3", 0)        \
  INT(kSectionIir, WRITE_PROTECT_4, "WRITE_PROTECT_4", 0)        \
  INT(kSectionIir, WRITE_PROTECT_5, "WRITE_PROTECT_5", 0)        \
  INT(kSectionIir, WRITE_PROTECT_6, "WRITE_PROTECT_6", 0)        \
  INT(kSectionIir, WRITE_PROTECT_7, "WRITE_PROTECT_7", 0)        \
  INT(kSectionIir, SWITCH_TYPE, "SWITCH_TYPE", 0)                \
  INT(kSectionIir, LCD_DISK, "LCD_DISK", 0)                      \
  INT(kSectionIir, DOWN_GRADE, "DOWN_GRADE", 0)                  \
  TEXT(kSectionSystem, SECURITY, "SECURITY", "")                 \
  INT(kSectionSystem, SERIALOPNO, "SERIALOPNO", 0)               \
  TEXT(kSectionSystem, INVARIABLENO, "INVARIABLENO", "")         \
  TEXT(kSectionSystem, PREFIXNO, "PREFIXNO", "")                 \
  TEXT(kSectionSystem, STARENO, "STARENO", "")                   \
  INT(kSectionSystem, CHANGE, "CHANGE", 0)                       \
  INT(kSectionProduce, MONTH, "MONTH", 0)                        \
  INT(kSectionProduce, DAY, "DAY", 0)                            \
  INT(kSectionRecord, ENABLE, "ENABLE", 1)                       \
  TEXT(kSectionRecord, FOLDER, "FOLDER", "")                     \
  INT(kSectionVerify, MODE, "MODE", 0)

struct StationConfig {
#define QM_CONFIG_INT_FIELD(section, field, key, def) std::int32_t field = def;
#define QM_CONFIG_TEXT_FIELD(section, field, key, def) platform::GbkText field{std::string(def)};
  QM_STATION_CONFIG_KEYS(QM_CONFIG_INT_FIELD, QM_CONFIG_TEXT_FIELD)
#undef QM_CONFIG_INT_FIELD
#undef QM_CONFIG_TEXT_FIELD

  friend bool operator==(const StationConfig&, const StationConfig&) = default;
};

// One enumerator per key, named like its field, in reading order.
enum class ConfigKey : std::size_t {
#define QM_CONFIG_KEY_ENUM(section, field, key, def) field,
  QM_STATION_CONFIG_KEYS(QM_CONFIG_KEY_ENUM, QM_CONFIG_KEY_ENUM)
#undef QM_CONFIG_KEY_ENUM
};

enum class ConfigValueKind { kInt, kText };

struct ConfigKeyInfo {
  const char* section;
  const char* key;  // as it stands in the file
  ConfigValueKind kind;
  std::int32_t StationConfig::*int_field;       // kInt only
  platform::GbkText StationConfig::*text_field;  // kText only
  std::int32_t int_default;                      // kInt only
  const char* text_default;                      // kText only
};

inline constexpr std::array kStationConfigKeys = {
#define QM_CONFIG_INT_INFO(section, field, key, def) \
  ConfigKeyInfo{section, key, ConfigValueKind::kInt, &StationConfig::field, nullptr, def, nullptr},
#define QM_CONFIG_TEXT_INFO(section, field, key, def) \
  ConfigKeyInfo{section, key, ConfigValueKind::kText, nullptr, &StationConfig::field, 0, def},
    QM_STATION_CONFIG_KEYS(QM_CONFIG_INT_INFO, QM_CONFIG_TEXT_INFO)
#undef QM_CONFIG_INT_INFO
#undef QM_CONFIG_TEXT_INFO
};

inline constexpr const ConfigKeyInfo& KeyInfo(ConfigKey key) {
  return kStationConfigKeys[static_cast<std::size_t>(key)];
}

// The key whose file name equals `key` (compared as the settings file compares names), or null.
const ConfigKeyInfo* FindConfigKey(std::string_view key);

// Reads one key from the file into `config` (integers with ReadInt, texts with ReadString and a
// 1000-byte buffer, each with the key's default). Returns 0 for what a reload counts as an
// empty read: an integer that was missing or empty (the default was taken), a text that came
// back empty; else 1.
int ReadConfigKey(const CProfile& profile, ConfigKey key, StationConfig& config);
// Writes the value `config` holds for one key (integers as "%d"). Non-zero on success.
int WriteConfigKey(const CProfile& profile, ConfigKey key, const StationConfig& config);
// Writes a text for one key as it stands (a dialog field written unchanged). Non-zero on
// success; `config` is not touched.
int WriteConfigText(const CProfile& profile, ConfigKey key, std::string_view text);

// The station's one configuration record, filled by LoadConfiguration.
StationConfig& TheStationConfig();

}  // namespace config
