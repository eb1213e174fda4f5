// MbrBuilder: the master boot record of a partitioned disk with one primary FAT partition.
#pragma once

#include <cstdint>

#include "fatlib/partition_descriptor.h"

namespace fatforge {

// diskType layout flags.
inline constexpr std::uint8_t kUnpartitionedMin = 0xF0;  // 0xF0 and above: no MBR
inline constexpr std::uint8_t kFlagStart32 = 0x10;
inline constexpr std::uint8_t kFlagStart63 = 0x20;
inline constexpr std::uint8_t kFlagFixedGeometry = 0x01;
inline constexpr std::uint8_t kFlagSearchedGeometry = 0x02;
inline constexpr std::uint32_t kDefaultPartitionStart = 255;

inline bool IsUnpartitioned(std::uint8_t diskType) { return diskType >= kUnpartitionedMin; }

// Start LBA of the partition by diskType: 32, 63 or 255.
std::uint32_t PartitionStart(std::uint8_t diskType);

// Partition type byte. The FAT12/16 types follow the whole disk's size (0x01 below 32,768
// sectors, 0x04 below 65,536, else 0x06); a partition that gets a FAT32 volume is 0x0C.
std::uint8_t PartitionType(std::uint32_t diskSectors, std::uint32_t partitionSectors);

// Geometry for the CHS fields of the partition entry.
struct ChsGeometry {
  std::uint16_t cylinders = 0;
  std::uint16_t sectorsPerTrack = 0;  // 0: no geometry computed
  std::uint16_t heads = 0;
  std::uint16_t slack = 0;  // sectors left at the end of the disk, outside the partition
};

// Geometry by flags: fixed (63 x 255), searched, or none.
ChsGeometry ChooseGeometry(std::uint32_t totalSectors, std::uint8_t diskType);
// Searched geometry: 63 sectors per track and the head count (255 down to 2) that leaves
// fewer than 32 sectors over; else the one with the smallest remainder.
ChsGeometry SearchGeometry(std::uint32_t totalSectors);

// The 16-bit sector/cylinder field: sector in bits 0-5, cylinder bits 8-9 in bits 6-7,
// cylinder bits 0-7 in the high byte. Cylinders above 1023 are stored as 1023.
std::uint16_t EncodeSectorCylinder(std::uint32_t sector, std::uint32_t cylinder);

class MbrBuilder {
 public:
  struct Slot {
    std::uint16_t offset;  // of the entry in the sector
    std::uint8_t index;    // partition index
  };

  MbrBuilder(std::uint32_t totalSectors, std::uint8_t diskType);

  // Builds the record from the 512-byte template into `mbrSector` (512 bytes).
  void BuildMbr(const std::uint8_t* mbrTemplate, std::uint8_t* mbrSector);

  const PartitionDescriptor& Partition(int i) const { return partitions[i]; }

  std::uint8_t sector[512] = {};
  PartitionDescriptor partitions[4];
  Slot slots[4] = {{0x1BE, 0}, {0x1CE, 1}, {0x1DE, 2}, {0x1EE, 3}};
  std::uint16_t cylinders = 0;
  std::uint16_t sectorsPerTrack = 0;
  std::uint16_t heads = 0;
  std::uint32_t totalSectors = 0;
  std::uint8_t flags = 0;
  std::uint16_t slack = 0;
};

}  // namespace fatforge
