// Fatforge: builds the file-system part of a USB flash disk as a temporary image file.
//
// One image at a time per process, and no lock inside: callers serialise every use of the
// library themselves. The calling order for one image is
//   Disk_T -> (SetSpeed) -> CreateDisk -> (SetLable) -> (CopySysFile) -> FlushImageDisk
//   -> GetFilehandle, read the image from offset 0 -> Disk_Close.
// Sector k of the image file is sector (LBA) k of the disk; sectors are 512 bytes.
//
// Length of the image: the image file holds at least the `imageSectors` given to Disk_T
// (4096 when 0), rounded up to a multiple of 32 sectors, and always every sector of the
// volume's metadata (MBR, boot sectors, both FATs, root directory) and of the boot files.
// A large FAT32 volume's metadata can be longer than `imageSectors`; the image then grows.
// A caller learns the image's length from the file behind GetFilehandle: fstat(fd).st_size,
// always a multiple of 512. Everything of the disk beyond that length may stay as it is.
#pragma once

#include <cstdint>

#if defined(FATFORGE_BUILDING)
#define FATFORGE_API __attribute__((visibility("default")))
#else
#define FATFORGE_API
#endif

namespace platform {
class UiChannel;
}

// The window of the window-message copier: a synchronous channel to the UI thread. Each
// message carries the message number in UiMessage::id, the first parameter in
// UiMessage::slot and the second in UiMessage::value.
using FatforgeWindow = platform::UiChannel*;

// Progress callback of the boot file set copier: (context, index of the file about to be
// copied).
using FatforgeProgress = void (*)(void* context, int index);

// One system file to copy from a resource.
struct _sys_file {
  // Where the resource lives: null means this library's own files (a folder "bootfiles"
  // beside the library overrides them by file name; a file there that cannot be used, being
  // empty, a link, no regular file or larger than 64 MB, fails the copy and is named on the
  // debug output); otherwise a pointer to the number of a resource module of the platform
  // (platform::ResourceModule).
  const void* module;
  std::uint32_t resourceId;  // resource number; only the low 16 bits are used
  const char* resourceType;  // resource type name, e.g. "BOOT_FILE"
  char fileName[13];         // 8.3 name, NUL-terminated; longer parts are cut to 8 and 3
  std::uint8_t attributes;   // attribute byte of the directory entry
};

// Starts a new image: stores the layout flags (0xF0 and above: unpartitioned; bit 0x10:
// partition at sector 32, 0x20: at 63, neither: at 255; bit 0x01 fixed, 0x02 searched CHS
// geometry), sectors per track (32 or 63), the disk's sectors and the sectors to pre-fill
// (0 means 4096). An image still held is closed and its file deleted first.
FATFORGE_API void Disk_T(std::uint8_t diskType, std::uint8_t sectorsPerTrack,
                         std::uint32_t totalSectors, std::uint32_t imageSectors);

// Cluster-size mode for the next CreateDisk: 1 large clusters with the root directory and
// data area on 16 KB boundaries (partitioned layout only); any other value normal sizes.
FATFORGE_API void SetSpeed(std::uint8_t speed);

// Creates the image file "<tick count>.DAT" in a folder of the process's own under the
// temporary folder (platform::PrivateTempDirectory) and computes and builds MBR, boot sector
// and FAT start. 1 on success, 0 on failure. Volumes of 67,108,864 sectors and more, and volumes too
// small to hold their metadata and one cluster, are refused before anything is written.
FATFORGE_API int CreateDisk();

// Adds the volume-label entry (attribute 0x08) to the root directory: at most 11 bytes of
// `label`, space-padded, no case change. Does nothing before CreateDisk or when the root
// directory is full.
FATFORGE_API void SetLable(const char* label, int length);

// Places one file: directory entry, cluster chain and data. 1 when placed, 0 otherwise
// (no image, resource missing or empty, root directory or FAT full).
FATFORGE_API std::uint32_t CopySysFile(_sys_file file);

// Copies the boot file set; sends (1, 0) before the first file, (2, index) before each file
// and (3, 0) after the last, each synchronously. A null window gets no messages. 1 when every
// file of the set was placed, 0 otherwise (as the other set copier).
FATFORGE_API std::uint32_t CopySysFile(FatforgeWindow window, std::uint32_t message);

// Copies the boot file set; calls `callback` (when not null) with (context, index) before
// each file. A file that cannot be placed is skipped and named on the debug output; the result
// is 1 when every file of the set was placed, 0 otherwise, so that a caller never takes an
// image without its system files for a boot disk.
FATFORGE_API std::uint32_t CopySysFile(void* context, FatforgeProgress callback);

// Writes MBR, boot sector(s), both FATs and the root directory into the image and rewinds
// the file to offset 0. Always 0.
FATFORGE_API std::uint32_t FlushImageDisk();

// The image file as a POSIX file descriptor, positioned where the last operation left it
// (offset 0 after FlushImageDisk). -1 is the invalid handle: before CreateDisk, after a
// failed creation and after Disk_Close. The library owns the descriptor: never close it.
FATFORGE_API int GetFilehandle();

// Closes the image file and deletes it. Does nothing when no image is held.
FATFORGE_API void Disk_Close();
