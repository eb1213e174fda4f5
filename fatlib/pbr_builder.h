// PbrBuilder: the geometry of one FAT volume and the bytes of its boot sector and FAT start.
#pragma once

#include <cstdint>

#include "fatlib/fat_geometry.h"

namespace fatforge {

inline constexpr std::uint8_t kLayoutPartitioned = 0x00;
inline constexpr std::uint8_t kLayoutUnpartitioned = 0xF0;

class PbrBuilder {
 public:
  // Partitioned layout: the volume is the partition; `speed` 1 selects large clusters.
  PbrBuilder(std::uint32_t volumeSectors, std::uint8_t sectorsPerTrack, std::uint8_t speed);
  // Unpartitioned layout: normal cluster sizes whatever the speed.
  PbrBuilder(std::uint32_t volumeSectors, std::uint8_t sectorsPerTrack);

  // False for volumes that get no FAT type (too large) or cannot hold their metadata and
  // at least one cluster (or, on FAT32, the clusters a FAT32 volume needs).
  bool Valid() const;

  // Lays the parameter block over the template copy in `bootSector` (512 bytes), sets the
  // signature, and in speed mode 1 moves the root directory / data area to a 16 KB
  // boundary of the disk by raising the reserved sectors.
  void FillBootSector(std::uint8_t* bootSector, std::uint8_t speedMode);

  // Writes the first FAT entries (media byte, end marks; on FAT32 also the root directory's
  // chain from cluster 2) into `fat`, which holds at least one sector. Returns the number of
  // the last entry it set.
  std::uint32_t WriteFatStart(std::uint8_t* fat) const;

  FatType Type() const { return static_cast<FatType>(fatType); }
  // Sector of the volume's first FAT, relative to the volume start.
  std::uint32_t FirstFatSector() const { return reservedSectors; }
  // Sector of cluster 2, relative to the volume start.
  std::uint32_t FirstDataSector() const;
  std::uint32_t DataClusterCount() const;
  // Sector where the volume's metadata ends (relative): FAT12/16 after the root directory,
  // FAT32 after the root directory's clusters.
  std::uint32_t MetadataSectors() const;
  // Start of the volume on the disk (for speed-mode alignment and the hidden sectors).
  std::uint32_t VolumeStart() const;

  std::uint8_t bpb[90] = {};
  std::uint32_t volumeSectors = 0;
  std::uint8_t sectorsPerTrack = 0;
  std::uint8_t speed = 0;
  std::uint8_t layoutMark = kLayoutPartitioned;
  std::uint8_t fatType = 0;
  std::uint8_t sectorsPerCluster = 0;
  std::uint16_t totalSectors16 = 0;
  std::uint32_t totalSectors32 = 0;
  std::uint32_t sectorsPerFat = 0;
  std::uint16_t reservedSectors = 1;

 private:
  void Compute();
  void SizeFat(FatType type);
  void FillFat1216(std::uint8_t* bootSector);
  void FillFat32(std::uint8_t* bootSector);

  // Reserved sectors before any cluster surplus was moved into them.
  std::uint16_t baseReserved_ = 1;
};

// The FAT32 FS information sector (512 bytes) with its three signatures.
void BuildFsInfo(std::uint8_t* sector, std::uint32_t freeClusters, std::uint32_t nextFree);

// Entries of one FAT of `sectors` sectors for the type.
std::uint32_t FatEntryCapacity(FatType type, std::uint32_t sectors);

}  // namespace fatforge
