/*
 * Opens the lock file, checks the opened descriptor and then flocks it; fd_ is set only once all
 * three succeed, and closing it in Release gives up the lock.
 */
#include "platform/own_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

OwnLock::Outcome OwnLock::Take(const std::filesystem::path& file, Create create) {
  if (fd_ >= 0) return Outcome::kTaken;
  error_ = 0;
  const int flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (create == Create::kYes ? O_CREAT : 0);
  const int fd = ::open(file.c_str(), flags, 0600);
  if (fd < 0) {
    error_ = errno;
    // A link in the lock's place, or a file of another user this one may not open.
    if (error_ == ELOOP || error_ == EACCES || error_ == EPERM) return Outcome::kForeign;
    return Outcome::kFailed;
  }
  struct stat info {};
  // fstat looks at the file actually opened, so swapping the path afterwards cannot change the
  // answer.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
    ::close(fd);
    return Outcome::kForeign;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved first, because close may overwrite errno and a held lock would then look like a
    // failure.
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) return Outcome::kHeld;
    error_ = error;
    return Outcome::kFailed;
  }
  fd_ = fd;
  return Outcome::kTaken;
}

void OwnLock::Release() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
}

}  // namespace platform
