#include "station/station_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/system.h"

namespace station {

CStationLock::CStationLock(const std::string& profile_path) {
  std::filesystem::path folder = std::filesystem::path(profile_path).parent_path();
  if (folder.empty()) folder = ".";
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(folder, ec);
  folder_ = (ec ? folder : absolute).lexically_normal().string();
}

CStationLock::~CStationLock() {
  if (fd_ >= 0) ::close(fd_);
}

CStationLock::Result CStationLock::Take() {
  if (fd_ >= 0) return Result::kTaken;
  const int fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    platform::DebugOutput("station lock: cannot open " + folder_ + ": " + std::strerror(errno));
    return Result::kUnusable;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) return Result::kHeldByAnotherStation;
    platform::DebugOutput("station lock: cannot lock " + folder_ + ": " + std::strerror(error));
    return Result::kUnusable;
  }
  fd_ = fd;
  return Result::kTaken;
}

std::string CStationLock::RefusalLine() const {
  return "another station runs on the settings folder " + folder_ + "; this one ends";
}

}  // namespace station
