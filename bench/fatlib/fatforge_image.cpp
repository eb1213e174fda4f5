// fatforge_image SECTORS [every|sparse DISK-FILE]: builds in the library, as the format stage
// does (partition at sector 32, 32 sectors per track, a 5888-sector image, label "QM7140"),
// the format image of a disk of SECTORS sectors and, with a DISK-FILE, puts the disk's file
// system into that file, fresh (emptied when it exists), extends it to the disk's size and
// syncs it:
//   every:  every byte of the sectors the file system's structures take, zeros included, as
//           mkfs.fat writes its own: the master boot record, and the volume from its boot
//           sector to the end of its root directory;
//   sparse: of the image, only the pieces that are not zeros (runs of zeros stay holes, which
//           read as zeros).
// The process fatlib_bench times against mkfs.fat.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "bench/fatlib/image_to_disk.h"
#include "fatlib/fatforge.h"

int main(int argc, char** argv) {
  if (argc != 2 && argc != 4) return 2;
  const auto sectors = static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 10));
  const bool every = argc == 4 && std::strcmp(argv[2], "every") == 0;
  if (argc == 4 && !every && std::strcmp(argv[2], "sparse") != 0) return 2;
  Disk_T(0x10, fatbench::kVolumeStart, sectors, 5888);
  if (CreateDisk() != 1) return 1;
  SetLable("QM7140", 6);
  FlushImageDisk();
  const int image = GetFilehandle();
  const bool ok = image >= 0 && (argc == 2 || fatbench::WriteDiskFile(image, argv[3], sectors, every));
  Disk_Close();
  return ok ? 0 : 1;
}
