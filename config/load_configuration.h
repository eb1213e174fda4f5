// LoadConfiguration: fills StationConfig from the settings file at start-up and applies the
// reserved-name rule. A refusal is a result: the front end tells it (the window in one message
// dialog titled kInputErrorText that explains the refusal in Chinese, the console with
// kInputErrorText) and then ends the program without entering production.
#pragma once

#include <string>

#include "config/reserved_names.h"
#include "config/station_config.h"

namespace config {

// The text of the refusal (string resources 130 and 131); the window's message dialog has it as
// its title.
inline constexpr char kInputErrorText[] = "Input Error!";

enum class ConfigLoadResult { kAccepted, kRefused };

struct ConfigLoadOutcome {
  ConfigLoadResult result = ConfigLoadResult::kAccepted;
  // Which test refused (kAccepted when accepted, or when a setting's check refused).
  ReservedNameResult refused_by = ReservedNameResult::kAccepted;
  // kInputErrorText when refused, else empty.
  const char* message = "";
  // When refused: one line that names the settings file and why it was refused (a file that
  // is missing, unreadable, too large, binary or UTF-16 text, or the key that holds a reserved
  // name). The front end writes it to standard error and shows it under the message.
  std::string detail;
  // When refused: the same in GBK Chinese for the window's message dialog, without the path
  // (the dialog shows it on a line of its own).
  platform::GbkText explanation;
  // The key whose value the settings check refused (CheckSettings), else empty.
  std::string refused_key;
};

// Reads every key in table order from the file at `profile_path` into `config`; the label test
// right after DISK_NAME, the vendor and product tests after the last key, then the check of
// every setting's range and named files (CheckSettings). Stops at the first refusal (later
// keys keep what `config` held).
ConfigLoadOutcome LoadConfiguration(const std::string& profile_path, StationConfig& config);
// The same on GetProfilePath() and TheStationConfig().
ConfigLoadOutcome LoadConfiguration();

}  // namespace config
