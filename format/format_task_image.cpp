#include "format/format_task_image.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace format {
namespace {

// Copies `bytes` bytes from offset 0 of `from` to `to` (written from its offset 0); false on a
// read or write error or when `from` is shorter.
bool CopyAll(int from, int to, std::uint64_t bytes) {
  std::vector<char> buffer(256 * 1024);
  std::uint64_t done = 0;
  while (done < bytes) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), bytes - done));
    const ssize_t n = ::pread(from, buffer.data(), want, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    for (ssize_t put = 0; put < n;) {
      const ssize_t w = ::pwrite(to, buffer.data() + put, static_cast<std::size_t>(n - put),
                                 static_cast<off_t>(done) + put);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      put += w;
    }
    done += static_cast<std::uint64_t>(n);
  }
  return true;
}

}  // namespace

CTakenImage::~CTakenImage() { Close(); }

void CTakenImage::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  bytes_ = 0;
}

void CTakenImage::Take(int library_fd) {
  Close();
  fd_ = ::memfd_create("format-image", MFD_CLOEXEC);
  if (fd_ < 0) return;
  struct stat st {};
  if (library_fd < 0 || ::fstat(library_fd, &st) != 0 || st.st_size <= 0) return;
  const auto length = static_cast<std::uint64_t>(st.st_size);
  if (!CopyAll(library_fd, fd_, length)) {
    // Nothing half-copied is ever written to a disk: the image is empty again.
    if (::ftruncate(fd_, 0) != 0) Close();
    return;
  }
  bytes_ = length;
}

}  // namespace format
