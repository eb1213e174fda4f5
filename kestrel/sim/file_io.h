// Whole-range positioned reads and writes, retried over short transfers and interrupts.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace kestrel::sim {

// ReadAt: pread; WriteAt: pwrite. False unless every byte moved.
template <typename Byte, typename Io>
bool WholeRange(Io io, int fd, Byte* p, std::size_t n, std::int64_t offset) {
  while (n > 0) {
    const ssize_t r = io(fd, p, n, static_cast<off_t>(offset));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<std::size_t>(r);
    offset += r;
  }
  return true;
}

inline bool ReadAt(int fd, std::uint8_t* p, std::size_t n, std::int64_t offset) {
  return WholeRange(::pread, fd, p, n, offset);
}
inline bool WriteAt(int fd, const std::uint8_t* p, std::size_t n, std::int64_t offset) {
  return WholeRange(::pwrite, fd, p, n, offset);
}

}  // namespace kestrel::sim
