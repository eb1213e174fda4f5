/*
 * Decides which folder holds the station's files. StationFolder gathers the environment variable,
 * the executable's folder and the current folder, and ChooseStationFolder picks from them without
 * reading process state, so it can be tried with made-up layouts.
 */
#include "platform/station_folder.h"

#include <cstdlib>

#include "platform/system.h"

namespace platform {

namespace {

bool SameFolder(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code ec;
  // Sees through symbolic links; on an error it returns false and the names decide.
  if (std::filesystem::equivalent(a, b, ec)) return true;
  // Neither may exist (a layout of another machine): compare the names.
  return a.lexically_normal() == b.lexically_normal();
}

}  // namespace

const InstalledLayout& ThisBuildsLayout() {
  static const InstalledLayout layout{QM_INSTALLED_PROGRAMS, QM_INSTALLED_DATA};
  return layout;
}

std::filesystem::path ChooseStationFolder(const char* home,
                                          const std::filesystem::path& executable_folder,
                                          const std::filesystem::path& current_folder,
                                          const InstalledLayout& layout) {
  if (home != nullptr && *home != '\0') {
    const std::filesystem::path named(home);
    // With current folder /srv, "line/../data" becomes /srv/data.
    return (named.is_absolute() ? named : current_folder / named).lexically_normal();
  }
  if (!layout.programs.empty() && SameFolder(executable_folder, layout.programs)) {
    return layout.data;
  }
  return executable_folder;
}

const std::filesystem::path& StationFolder() {
  // Initialised once, even with several threads calling; later changes to the variable or current
  // folder have no effect.
  static const std::filesystem::path folder = [] {
    std::error_code ec;
    const std::filesystem::path current = std::filesystem::current_path(ec);
    return ChooseStationFolder(std::getenv(kStationHomeVariable), ExecutableDirectory(),
                               ec ? std::filesystem::path(".") : current, ThisBuildsLayout());
  }();
  return folder;
}

}  // namespace platform
