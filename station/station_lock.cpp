/*
 * Guards a settings folder by reducing the settings file's path to one normalised folder, trying a
 * lock file inside it and turning the outcome into what the station may do.
 */
#include "station/station_lock.h"

#include <cstring>
#include <filesystem>

#include "platform/system.h"

namespace station {

CStationLock::CStationLock(const std::string& profile_path) {
  std::filesystem::path folder = std::filesystem::path(profile_path).parent_path();
  // A bare file name has no parent path, so the current folder stands in for it.
  if (folder.empty()) folder = ".";
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(folder, ec);
  folder_ = (ec ? folder : absolute).lexically_normal().string();
}

CStationLock::Result CStationLock::Take() {
  const std::string file = (std::filesystem::path(folder_) / kFileName).string();
  switch (lock_.Take(file)) {
    case platform::OwnLock::Outcome::kTaken: return Result::kTaken;
    case platform::OwnLock::Outcome::kHeld: return Result::kHeldByAnotherStation;
    case platform::OwnLock::Outcome::kForeign:
      platform::DebugOutput("station lock: " + file +
                            " is a link, no regular file or another user's; this station runs unguarded");
      return Result::kUnusable;
    case platform::OwnLock::Outcome::kFailed: break;
  }
  // Reached by kFailed alone: the other outcomes have returned, and this is where the lock's
  // system error is added.
  platform::DebugOutput("station lock: cannot use " + file + ": " + std::strerror(lock_.error()));
  return Result::kUnusable;
}

std::string CStationLock::RefusalLine() const {
  return "another station runs on the settings folder " + folder_ + "; this one ends";
}

}  // namespace station
