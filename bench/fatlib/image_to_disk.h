// Putting the library's image of a disk into a disk file, the two ways the format benchmark
// sets against mkfs.fat: every byte of the file system's structures, or only the image's pieces
// that are not zeros. Used by fatforge_image and by the benchmark's in-process figures alike.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "bench/fatlib/volume_fields.h"

namespace fatbench {

inline constexpr std::uint32_t kSector = 512;
inline constexpr std::uint32_t kVolumeStart = 32;  // the partition's first sector
inline constexpr std::uint32_t kRootBytes = 512 * 32;  // the library's root directory

namespace detail {

inline bool PutAll(int out, const char* p, std::size_t n, off_t at) {
  while (n > 0) {
    const ssize_t w = ::pwrite(out, p, n, at);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
    at += w;
  }
  return true;
}

// Bytes [at, end) of `image` written at the same offsets of `out`, every one of them: the
// image's data runs as read, its holes (which read as zeros) from a buffer of zeros, so that
// no zeros are read to be written.
inline bool CopyEveryByte(int image, int out, off_t at, off_t end) {
  static char buf[1 << 16];
  static const char zeros[1 << 16] = {};
  while (at < end) {
    off_t data = ::lseek(image, at, SEEK_DATA);
    if (data < 0 || data > end) data = end;  // no data left before `end`
    for (; at < data;) {
      const auto n = static_cast<std::size_t>(std::min<off_t>(data - at, sizeof zeros));
      if (!PutAll(out, zeros, n, at)) return false;
      at += static_cast<off_t>(n);
    }
    const off_t hole = std::min(::lseek(image, at, SEEK_HOLE), end);
    for (; at < hole;) {
      const ssize_t n = ::pread(image, buf, static_cast<std::size_t>(std::min<off_t>(hole - at, sizeof buf)), at);
      if (n <= 0 || !PutAll(out, buf, static_cast<std::size_t>(n), at)) return false;
      at += n;
    }
  }
  return true;
}

}  // namespace detail

// Every byte of the master boot record and of the volume's structures (its boot sector to the
// end of its root directory), zeros included.
inline bool WriteEveryByte(int image, int out) {
  std::uint8_t boot[kSector];
  if (::pread(image, boot, sizeof boot, off_t{kVolumeStart} * kSector) != kSector) return false;
  const VolumeFields v = ReadVolumeFields(boot);
  const std::uint32_t clusterBytes = v.sectorsPerCluster * kSector;
  if (clusterBytes == 0) return false;
  const std::uint32_t rootClusters = (kRootBytes + clusterBytes - 1) / clusterBytes;
  const off_t end = off_t{kVolumeStart + v.StructureSectors(rootClusters)} * kSector;
  return detail::CopyEveryByte(image, out, 0, kSector) &&
         detail::CopyEveryByte(image, out, off_t{kVolumeStart} * kSector, end);
}

// Of the image file's data runs (its holes read as zeros anyway), only the 4 KB pieces that
// are not zeros.
inline bool WriteSparse(int image, int out) {
  static char buf[1 << 16];
  static const char zeros[4096] = {};
  const off_t end = ::lseek(image, 0, SEEK_END);
  off_t data = ::lseek(image, 0, SEEK_DATA);
  bool ok = end >= 0;
  while (ok && data >= 0 && data < end) {
    const off_t hole = ::lseek(image, data, SEEK_HOLE);
    ok = hole > data;
    for (off_t at = data; ok && at < hole;) {
      const ssize_t n = ::pread(image, buf, static_cast<std::size_t>(std::min<off_t>(hole - at, sizeof buf)), at);
      ok = n > 0;
      for (ssize_t i = 0; ok && i < n; i += sizeof zeros) {
        const auto len = static_cast<std::size_t>(std::min<ssize_t>(n - i, sizeof zeros));
        if (std::memcmp(buf + i, zeros, len) != 0) ok = detail::PutAll(out, buf + i, len, at + i);
      }
      at += n;
    }
    data = ok ? ::lseek(image, hole, SEEK_DATA) : -1;
  }
  return ok;
}

// The image into the fresh file `path` (emptied when it exists) the way `every` says, the file
// extended to `sectors` sectors and synced.
inline bool WriteDiskFile(int image, const char* path, std::uint32_t sectors, bool every) {
  const int out = ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (out < 0) return false;
  bool ok = (every ? WriteEveryByte(image, out) : WriteSparse(image, out)) &&
            ::ftruncate(out, static_cast<off_t>(std::uint64_t{sectors} * kSector)) == 0 && ::fsync(out) == 0;
  if (::close(out) != 0) ok = false;
  return ok;
}

}  // namespace fatbench
