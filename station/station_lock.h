// CStationLock: one station per settings folder.
//
// An exclusive advisory lock (flock) on the folder that holds the settings file, taken by
// every front end (the window and the console) before its station starts and held until it
// ends. A second station on the same folder, of either kind, finds it taken and ends before
// it reads the settings or touches a disk; two stations on one folder would otherwise share
// its settings file and overwrite each other's production figures.
#pragma once

#include <string>

namespace station {

class CStationLock {
 public:
  enum class Result {
    kTaken,                 // this station may run
    kHeldByAnotherStation,  // another station runs on the folder
    kUnusable,              // the folder cannot be locked (this station runs unguarded)
  };

  // `profile_path`: the settings file; the lock is on its folder.
  explicit CStationLock(const std::string& profile_path);
  ~CStationLock();
  CStationLock(const CStationLock&) = delete;
  CStationLock& operator=(const CStationLock&) = delete;

  Result Take();
  const std::string& folder() const { return folder_; }
  // The line a station that found the lock taken gives before it ends.
  std::string RefusalLine() const;

 private:
  std::string folder_;
  int fd_ = -1;
};

}  // namespace station
