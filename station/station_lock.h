// CStationLock: one station per settings folder.
//
// A lock file of the station's own in the folder that holds the settings file
// (platform::OwnLock: mode 0600, never through a link, flocked while held), taken by every
// front end (the window and the console) before its station starts and held until it ends.
// Only the station's user can hold it: another user can neither block the station nor pass
// for a second station. A second station on the same folder, of either kind, finds it taken and ends before
// it reads the settings or touches a disk; two stations on one folder would otherwise share
// its settings file and overwrite each other's production figures.
#pragma once

#include <string>

#include "platform/own_lock.h"

namespace station {

class CStationLock {
 public:
  enum class Result {
    kTaken,                 // this station may run
    kHeldByAnotherStation,  // another station runs on the folder
    kUnusable,              // the lock file cannot be used (this station runs unguarded)
  };

  // `profile_path`: the settings file; the lock is on its folder.
  explicit CStationLock(const std::string& profile_path);
  CStationLock(const CStationLock&) = delete;
  CStationLock& operator=(const CStationLock&) = delete;

  Result Take();
  const std::string& folder() const { return folder_; }
  // The lock file's name in the settings folder.
  static constexpr char kFileName[] = ".qm7140-station.lock";
  // The line a station that found the lock taken gives before it ends.
  std::string RefusalLine() const;

 private:
  std::string folder_;
  platform::OwnLock lock_;
};

}  // namespace station
