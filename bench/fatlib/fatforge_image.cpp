// fatforge_image fat16|fat32 [DISK-FILE]: builds the format image of a 2 GB (FAT16) or 4 GB
// (FAT32) disk in the library and, with DISK-FILE, writes it into a sparse file of the disk's
// size and syncs that file. The file is written as a fresh sparse file is (cp --sparse): runs
// of zeros are left as holes, which read as zeros. The process fatlib_bench times against
// mkfs.fat.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "fatlib/fatforge.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const bool fat32 = std::strcmp(argv[1], "fat32") == 0;
  const std::uint32_t sectors = fat32 ? 8388608 : 4194304;
  Disk_T(0x10, 32, sectors, 5888);
  if (CreateDisk() != 1) return 1;
  SetLable("QM7140", 6);
  FlushImageDisk();
  const int image = GetFilehandle();
  bool ok = image >= 0;
  if (ok && argc > 2) {
    const int out = ::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0600);
    static char buf[1 << 16];
    static const char zeros[4096] = {};
    ok = out >= 0;
    // Only the image file's data runs are read (its holes read as zeros anyway), and of those
    // only the pieces that are not zeros are written.
    const off_t end = ok ? ::lseek(image, 0, SEEK_END) : -1;
    off_t data = ok ? ::lseek(image, 0, SEEK_DATA) : -1;
    ok = ok && end >= 0;
    while (ok && data >= 0 && data < end) {
      const off_t hole = ::lseek(image, data, SEEK_HOLE);
      ok = hole > data;
      for (off_t at = data; ok && at < hole;) {
        const ssize_t n = ::pread(image, buf, static_cast<std::size_t>(std::min<off_t>(hole - at, sizeof buf)), at);
        ok = n > 0;
        for (ssize_t i = 0; ok && i < n; i += sizeof zeros) {
          const auto len = static_cast<std::size_t>(std::min<ssize_t>(n - i, sizeof zeros));
          if (std::memcmp(buf + i, zeros, len) != 0)
            ok = ::pwrite(out, buf + i, len, at + i) == static_cast<ssize_t>(len);
        }
        at += n;
      }
      data = ok ? ::lseek(image, hole, SEEK_DATA) : -1;
    }
    ok = ok && ::ftruncate(out, static_cast<off_t>(std::uint64_t{sectors} * 512)) == 0 && ::fsync(out) == 0;
    if (out >= 0 && ::close(out) != 0) ok = false;
  }
  Disk_Close();
  return ok ? 0 : 1;
}
