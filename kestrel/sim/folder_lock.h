// CFolderLock: this process's hold on a simulated disk for a station's use.
//
// An exclusive advisory lock (flock) on the disk's folder itself. One lock object per folder
// and process, shared by every channel of the process to that disk, so that the process may
// open the disk again (after a re-insertion) while a station in another process finds it
// held. kestrel-sim never takes it: plugging, pulling and faults are the world's, not a
// station's.
#pragma once

#include <filesystem>
#include <memory>

namespace kestrel::sim {

class CFolderLock {
 public:
  enum class Outcome { kTaken, kHeldElsewhere, kFailed };

  // The process's lock on `folder`, taken now when the process does not hold it yet; null
  // unless the outcome is kTaken.
  static std::shared_ptr<CFolderLock> Take(const std::filesystem::path& folder, Outcome& outcome);

  ~CFolderLock();
  CFolderLock(const CFolderLock&) = delete;
  CFolderLock& operator=(const CFolderLock&) = delete;

 private:
  explicit CFolderLock(int fd) : fd_(fd) {}
  const int fd_;
};

}  // namespace kestrel::sim
