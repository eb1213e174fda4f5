// CFolderLock: this process's hold on a simulated disk for a station's use.
//
// A lock file of the station's user in the disk's folder (platform::OwnLock: mode 0600, never
// through a link), so that no other user can hold a disk away from a station by locking a
// folder anyone may open. One lock object per folder and process, shared by every channel of the process to that disk, so that the process may
// open the disk again (after a re-insertion) while a station in another process finds it
// held. kestrel-sim never takes it: plugging, pulling and faults are the world's, not a
// station's.
#pragma once

#include <filesystem>
#include <memory>

#include "platform/own_lock.h"

namespace kestrel::sim {

class CFolderLock {
 public:
  enum class Outcome { kTaken, kHeldElsewhere, kFailed };
  // The lock file's name in a disk's folder.
  static constexpr char kFileName[] = "station.lock";

  // The process's lock on `folder`, taken now when the process does not hold it yet; null
  // unless the outcome is kTaken.
  static std::shared_ptr<CFolderLock> Take(const std::filesystem::path& folder, Outcome& outcome);

  CFolderLock() = default;
  CFolderLock(const CFolderLock&) = delete;
  CFolderLock& operator=(const CFolderLock&) = delete;

 private:
  platform::OwnLock lock_;
};

}  // namespace kestrel::sim
