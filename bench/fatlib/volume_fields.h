// The fields of a FAT volume's boot sector that fix its file system, as the format benchmark
// reads them from its own images and from mkfs.fat's to set the two side by side.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "fatlib/boot_sector.h"
#include "fatlib/little_endian.h"

namespace fatbench {

struct VolumeFields {
  std::uint32_t bytesPerSector = 0;
  std::uint32_t sectorsPerCluster = 0;
  std::uint32_t reservedSectors = 0;
  std::uint32_t fatCount = 0;
  std::uint32_t rootEntries = 0;
  std::uint32_t media = 0;
  std::uint32_t sectorsPerTrack = 0;
  std::uint32_t heads = 0;
  std::uint32_t hiddenSectors = 0;
  std::uint32_t totalSectors = 0;  // the 16-bit field when it is set, else the 32-bit one
  std::uint32_t sectorsPerFat = 0;
  int fatBits = 0;                 // 12, 16 or 32, from the file system type field

  // The sectors of the volume that its structures take: reserved sectors, the FATs and the
  // root directory (on FAT32, `rootClusters` clusters of the data area).
  std::uint32_t StructureSectors(std::uint32_t rootClusters) const {
    const std::uint32_t root = fatBits == 32 ? rootClusters * sectorsPerCluster
                                             : (rootEntries * 32 + bytesPerSector - 1) / bytesPerSector;
    return reservedSectors + fatCount * sectorsPerFat + root;
  }
};

inline VolumeFields ReadVolumeFields(const std::uint8_t* bs) {
  namespace b = fatforge::boot;
  using fatforge::Get16;
  using fatforge::Get32;
  VolumeFields f;
  f.bytesPerSector = Get16(bs + b::kBytesPerSector);
  f.sectorsPerCluster = bs[b::kSectorsPerCluster];
  f.reservedSectors = Get16(bs + b::kReservedSectors);
  f.fatCount = bs[b::kFatCount];
  f.rootEntries = Get16(bs + b::kRootEntries);
  f.media = bs[b::kMedia];
  f.sectorsPerTrack = Get16(bs + b::kSectorsPerTrack);
  f.heads = Get16(bs + b::kHeads);
  f.hiddenSectors = Get32(bs + b::kHiddenSectors);
  f.totalSectors = Get16(bs + b::kTotalSectors16) != 0 ? Get16(bs + b::kTotalSectors16)
                                                       : Get32(bs + b::kTotalSectors32);
  f.sectorsPerFat = Get16(bs + b::kSectorsPerFat16);
  if (std::memcmp(bs + b::kFileSystemType, "FAT12   ", 8) == 0) f.fatBits = 12;
  if (std::memcmp(bs + b::kFileSystemType, "FAT16   ", 8) == 0) f.fatBits = 16;
  if (f.sectorsPerFat == 0 && std::memcmp(bs + b::kFileSystemType32, "FAT32   ", 8) == 0) {
    f.fatBits = 32;
    f.sectorsPerFat = Get32(bs + b::kSectorsPerFat32);
  }
  return f;
}

// The first field that makes `a` another file system than `b` (the FAT's own length aside,
// which each maker computes its own way), or "" when they are the same.
inline std::string FirstDifference(const VolumeFields& a, const VolumeFields& b) {
  const struct {
    const char* name;
    std::uint32_t VolumeFields::*field;
  } fields[] = {{"bytes per sector", &VolumeFields::bytesPerSector},
                {"sectors per cluster", &VolumeFields::sectorsPerCluster},
                {"reserved sectors", &VolumeFields::reservedSectors},
                {"FAT count", &VolumeFields::fatCount},
                {"root entries", &VolumeFields::rootEntries},
                {"media", &VolumeFields::media},
                {"sectors per track", &VolumeFields::sectorsPerTrack},
                {"heads", &VolumeFields::heads},
                {"hidden sectors", &VolumeFields::hiddenSectors},
                {"total sectors", &VolumeFields::totalSectors}};
  if (a.fatBits != b.fatBits) return "FAT type";
  for (const auto& f : fields) {
    if (a.*f.field != b.*f.field) {
      return std::string(f.name) + " " + std::to_string(a.*f.field) + " vs " + std::to_string(b.*f.field);
    }
  }
  return "";
}

}  // namespace fatbench
