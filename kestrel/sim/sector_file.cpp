/*
 * Holds an array of 512-byte sectors in a file of fixed size, and copies files without filling
 * their holes. Create sets the size, Open accepts only a file of exactly that size and records the
 * sector count, and Read and Write check each request against that count. CopySparse works on
 * plain descriptors, independent of the class.
 */
#include "kestrel/sim/sector_file.h"

#include "kestrel/sim/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace kestrel::sim {

CSectorFile::~CSectorFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool CSectorFile::Create(const std::filesystem::path& file, std::uint64_t sectors,
                         std::string& error) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(sectors * 512)) != 0) {
    error = "cannot create " + file.string() + ": " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return false;
  }
  ::close(fd);
  return true;
}

bool CSectorFile::Open(const std::filesystem::path& file, std::uint64_t sectors,
                       std::string& error) {
  fd_ = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
  struct stat st{};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0 || static_cast<std::uint64_t>(st.st_size) != sectors * 512) {
    error = fd_ < 0 ? "cannot open " + file.string() : file.string() + " has the wrong size";
    return false;
  }
  sectors_ = sectors;
  return true;
}

bool CSectorFile::Read(std::uint64_t sector, std::span<std::uint8_t> data) const {
  // Testing the start first keeps the subtraction from wrapping. With 100 sectors, a start at 98
  // allows 2 sectors and refuses 3.
  if (sector > sectors_ || data.size() / 512 > sectors_ - sector) return false;
  return ReadAt(fd_, data.data(), data.size(), static_cast<std::int64_t>(sector * 512));
}

bool CSectorFile::Write(std::uint64_t sector, std::span<const std::uint8_t> data) {
  if (sector > sectors_ || data.size() / 512 > sectors_ - sector) return false;
  return WriteAt(fd_, data.data(), data.size(), static_cast<std::int64_t>(sector * 512));
}

bool CopySparse(int from, std::uint64_t bytes, const std::filesystem::path& to,
                std::string& error) {
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) {
    error = "cannot create " + to.string() + ": " + std::strerror(errno);
    return false;
  }
  std::vector<std::uint8_t> buffer(1 << 20);
  // The full size is set up front, so ranges skipped below, a trailing hole included, read as
  // zeros in the copy.
  bool ok = ::ftruncate(out, static_cast<off_t>(bytes)) == 0;
  off_t pos = 0;
  while (ok && static_cast<std::uint64_t>(pos) < bytes) {
    // These seeks move the file offset of `from`; the copying itself uses explicit positions and
    // doesn't depend on it.
    off_t data = ::lseek(from, pos, SEEK_DATA);
    if (data < 0 || static_cast<std::uint64_t>(data) >= bytes) break;  // only holes remain
    off_t hole = ::lseek(from, data, SEEK_HOLE);
    // When the end of the data can't be found, everything up to `bytes` is copied as data.
    if (hole < 0) hole = static_cast<off_t>(bytes);
    hole = std::min<off_t>(hole, static_cast<off_t>(bytes));
    for (off_t at = data; ok && at < hole;) {
      // A data range of 2.5 MiB goes through the 1 MiB buffer in three steps, the last of 0.5 MiB.
      // A short transfer counts as failure here.
      const auto n = static_cast<std::size_t>(std::min<off_t>(hole - at, static_cast<off_t>(buffer.size())));
      ok = ::pread(from, buffer.data(), n, at) == static_cast<ssize_t>(n) &&
           ::pwrite(out, buffer.data(), n, at) == static_cast<ssize_t>(n);
      at += static_cast<off_t>(n);
    }
    pos = hole;
  }
  // Success is reported only once fsync has accepted the copy.
  ok = ok && ::fsync(out) == 0;
  ::close(out);
  if (!ok) error = "cannot write " + to.string() + ": " + std::strerror(errno);
  return ok;
}

}  // namespace kestrel::sim
