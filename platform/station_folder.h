// Where a station keeps the files it writes: the settings file (with the month's count and the
// line's notes), the production records beside it, and the device library's kestrel.ini. One
// rule for every program (both front ends, the line tool, kestrel-sim):
//   1. the folder named by QM7140_HOME, when that variable is set and not empty (a relative
//      name is taken from the current folder);
//   2. for a program that runs from the folder the package installs programs to (/usr/bin),
//      the package's data folder (/var/lib/qm7140), which the group qm7140 may write;
//   3. else the program's own folder, as for a station run from its build tree.
#pragma once

#include <filesystem>

namespace platform {

inline constexpr char kStationHomeVariable[] = "QM7140_HOME";

// Where an installed station lives: the programs' folder and its data folder.
struct InstalledLayout {
  std::filesystem::path programs;
  std::filesystem::path data;
};

// The layout this build installs to (from its install prefix).
const InstalledLayout& ThisBuildsLayout();

// The rule above as a pure decision: `home` is the variable's value (null when unset),
// `executable_folder` the running program's folder, `current_folder` the current folder.
std::filesystem::path ChooseStationFolder(const char* home,
                                          const std::filesystem::path& executable_folder,
                                          const std::filesystem::path& current_folder,
                                          const InstalledLayout& layout);

// This process's station folder, decided once at its first call.
const std::filesystem::path& StationFolder();

}  // namespace platform
