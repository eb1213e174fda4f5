// The device library's own settings: which backend serves the devices and where the
// simulator keeps its disks. Taken from kestrel.ini in the station's folder (beside the
// executable in a build tree; see platform/station_folder.h) (lines BACKEND= and SIM_DIR=),
// overridden by the variables KESTREL_BACKEND and KESTREL_SIM_DIR; they
// configure the device library only, never the station.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kestrel {

inline constexpr const char* kSettingsFile = "kestrel.ini";
inline constexpr const char* kBackendSim = "sim";
inline constexpr const char* kBackendSg = "sg";
// The simulator's folder when nothing names one, in the station's folder.
inline constexpr const char* kDefaultSimFolder = "kestrel-sim-disks";

struct LibrarySettings {
  std::string backend = kBackendSim;
  std::filesystem::path sim_dir;
  friend bool operator==(const LibrarySettings&, const LibrarySettings&) = default;
};

// The settings from the variables' values (null when unset or empty), the text of kestrel.ini
// (empty when there is none) and the station's folder. A relative SIM_DIR is taken from the
// station's folder.
LibrarySettings ResolveSettings(const char* env_backend, const char* env_sim_dir,
                                std::string_view ini_text, const std::filesystem::path& folder);

// The text of the settings file `file`: empty when it is missing or refused (anything but a
// regular file of at most platform::kMaxSettingsFileBytes); a refusal is reported once
// (ReportOnce) until the file is usable again.
std::string ReadSettingsFile(const std::filesystem::path& file);

// The settings of this process now.
LibrarySettings CurrentSettings();

}  // namespace kestrel
