// CheckSettings: whether the station can produce right with these settings, before any disk
// is touched.
//
// One check, run when the settings are loaded at start and again at every start of
// production, and the same rules the settings dialog applies to its fields: every value in its
// range, every USB ID and serial number of the hex digits the device gets, and every file the
// settings name a readable regular file of its kind (the ISO image whose CD-ROM area is asked
// for, the patch file when one is set). A refusal names the key as it stands in the settings
// file and says why, in the station's own language.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "config/station_config.h"
#include "platform/gbk_text.h"

namespace config {

// The shortest PATCH_FILE that names a patch file; a shorter non-empty one is refused, since
// factory programming would leave the patch out.
inline constexpr std::size_t kMinPatchPathLength = 2;

// VID and PID: one to four hex digits (a USB ID is 16 bits).
inline constexpr std::size_t kMaxUsbIdDigits = 4;

struct SettingRefusal {
  std::string key;           // as in the settings file: "FORMAT_TYPE", "ISO_FILE", ...
  std::string value;         // the value it holds, as UTF-8 for the operator's line
  platform::GbkText reason;  // why, in GBK: "须在0到4之间（现为9）"
};

// Rules shared with the settings dialog; no value when the text or file is acceptable.
// A USB ID: one to four hex digits.
std::optional<platform::GbkText> UsbIdProblem(const platform::GbkText& text);
// A serial text: hex digits only.
std::optional<platform::GbkText> HexTextProblem(const platform::GbkText& text);
// An ISO 9660 image: a readable regular file whose primary volume descriptor is there and
// whose volume fits in the file.
std::optional<platform::GbkText> IsoFileProblem(const platform::GbkText& path);
// A patch file: a regular file the patch reader can read.
std::optional<platform::GbkText> PatchFileProblem(const platform::GbkText& path);

// Whether the settings ask for a CD-ROM area filled from ISO_FILE (a disk with a CD-ROM area,
// or autorun).
bool WantsIsoImage(const StationConfig& config);

// The first setting that stops production, in reading order; no value when none does.
std::optional<SettingRefusal> CheckSettings(const StationConfig& config);

// The row text of a refused start: "参数错误：「KEY」why".
platform::GbkText RefusalRowText(const SettingRefusal& refusal);
// The same as one line of UTF-8 for standard error and the start-up message.
std::string RefusalLine(const SettingRefusal& refusal);

}  // namespace config
