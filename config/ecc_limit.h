// EccLimit: the bit-error limit the erase and scan stages hand to the device library's
// comparison. Not stored in the settings file: the main window sets it at start-up and the
// settings dialog's hidden field edits it (only while no worker runs).
#pragma once

#include <atomic>
#include <cstdint>

namespace config {

inline constexpr std::int32_t kStartupEccLimit = 4;

// Process-wide; atomic so that workers may read it while the window thread exists beside them.
extern std::atomic<std::int32_t> EccLimit;

}  // namespace config
