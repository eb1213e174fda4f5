/*
 * Creates the scratch file that holds the disk image and writes blocks into it at absolute
 * offsets. CreateDisk takes the descriptor and path from here, and later writes go through
 * WriteAll.
 */
#include "fatlib/image_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace fatforge {

std::string ImageFileName(std::uint32_t n) {
  char name[32];
  std::snprintf(name, sizeof name, "%d.DAT", static_cast<int>(static_cast<std::int32_t>(n)));
  return name;
}

int CreateImageFile(const std::filesystem::path& folder, std::uint32_t firstNumber,
                    std::string& path) {
  std::filesystem::path dir = folder.empty() ? std::filesystem::path(".") : folder;
  for (int attempt = 0; attempt < kImageNameAttempts; ++attempt) {
    std::filesystem::path candidate = dir / ImageFileName(firstNumber + static_cast<std::uint32_t>(attempt));
    // O_EXCL makes the open fail on a name that exists, so another file is never opened or
    // overwritten.
    int fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      path = candidate.string();
      return fd;
    }
    // Only a taken name or an interrupted call is worth the next number.
    if (errno != EEXIST && errno != EINTR) return -1;
  }
  return -1;
}

bool WriteAll(int fd, const void* data, std::size_t bytes, std::uint64_t offset) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (bytes > 0) {
    ssize_t n = ::pwrite(fd, p, bytes, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    // A zero return counts as failure, since retrying it could loop forever.
    if (n <= 0) return false;
    p += n;
    bytes -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

}  // namespace fatforge
