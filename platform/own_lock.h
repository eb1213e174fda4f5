// OwnLock: an exclusive lock that only this process's user can take.
//
// The lock is a file of its own (created with mode 0600, never through a symbolic link) that
// is flocked while held. Another user cannot open it, so cannot hold it: a lock on a folder, or
// on a file anyone may open, would let any local user stop a station. A file in its place that
// is no regular file or belongs to someone else is not used (kForeign), so a planted file never
// decides for us.
#pragma once

#include <filesystem>

namespace platform {

class OwnLock {
 public:
  enum class Outcome {
    kTaken,     // held by this object
    kHeld,      // another process of this user holds it
    kForeign,   // the lock file is a link, no regular file, or someone else's: not used
    kFailed,    // the file could not be created or opened (error() tells why)
  };

  OwnLock() = default;
  ~OwnLock() { Release(); }
  OwnLock(const OwnLock&) = delete;
  OwnLock& operator=(const OwnLock&) = delete;

  enum class Create { kYes, kNo };
  // Takes the lock at `file` without waiting (held already: kTaken). With Create::kNo a
  // missing file is kFailed (ENOENT) and none is made.
  Outcome Take(const std::filesystem::path& file, Create create = Create::kYes);
  void Release();
  bool held() const { return fd_ >= 0; }
  // The system's error number behind kFailed, else 0.
  int error() const { return error_; }

 private:
  int fd_ = -1;
  int error_ = 0;
};

}  // namespace platform
