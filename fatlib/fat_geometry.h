// Limits of the FAT volumes this library builds, and the pure decisions behind their layout:
// FAT type, cluster size, size of one FAT, reserved sectors, cluster counts.
#pragma once

#include <cstdint>

namespace fatforge {

inline constexpr std::uint32_t kSectorSize = 512;
inline constexpr std::uint32_t kFatCount = 2;
inline constexpr std::uint32_t kRootEntries = 512;
inline constexpr std::uint32_t kDirEntrySize = 32;
inline constexpr std::uint32_t kRootSectors = kRootEntries * kDirEntrySize / kSectorSize;  // 32
inline constexpr std::uint8_t kMediaByte = 0xF8;
inline constexpr std::uint32_t kVolumeSerial = 0x12345678;

// Volume sizes (sectors) where the FAT type and the first cluster-size steps change.
inline constexpr std::uint32_t kFat12MaxSectors = 32768;     // below: FAT12
inline constexpr std::uint32_t kFat12LargeClusterSectors = 16384;
inline constexpr std::uint32_t kFat16SmallClusterSectors = 32769;
inline constexpr std::uint32_t kFat32MinSectors = 4194304;   // from here: FAT32 (2 GB)
inline constexpr std::uint32_t kMaxVolumeSectors = 67108864; // from here: refused (32 GB)

// Cluster counts that decide how every FAT driver reads the type (Microsoft's rule).
inline constexpr std::uint32_t kMaxFat12Clusters = 4084;
inline constexpr std::uint32_t kMaxFat16Clusters = 65524;
inline constexpr std::uint32_t kMinFat32Clusters = 65525;

inline constexpr std::uint16_t kFat32ReservedSectors = 32;
inline constexpr std::uint16_t kFat32FsInfoSector = 1;
inline constexpr std::uint16_t kFat32BackupBootSector = 6;
inline constexpr std::uint32_t kFat32RootCluster = 2;

// Speed mode 1 puts the root directory and data area on boundaries of this many sectors.
inline constexpr std::uint32_t kSpeedAlignSectors = 32;
inline constexpr std::uint8_t kSpeedLargeClusters = 1;

enum class FatType : std::uint8_t { kNone = 0, kFat12 = 12, kFat16 = 16, kFat32 = 32 };

// FAT type by volume size; kNone from kMaxVolumeSectors on.
FatType ChooseFatType(std::uint32_t volumeSectors);

// Sectors per cluster of the normal mode (speed other than 1), and of speed mode 1.
std::uint8_t NormalClusterSize(std::uint32_t volumeSectors);
std::uint8_t LargeClusterSize(std::uint32_t volumeSectors);

// Size of one FAT in sectors for FAT12/FAT16, with n = volume sectors div cluster size.
std::uint32_t Fat12SectorsPerFat(std::uint32_t n);
std::uint32_t Fat16SectorsPerFat(std::uint32_t n);
// Size of one FAT32 FAT: enough 4-byte entries for every cluster of the data area that is
// left after the reserved sectors and both FATs.
std::uint32_t Fat32SectorsPerFat(std::uint32_t volumeSectors, std::uint32_t reservedSectors,
                                 std::uint32_t sectorsPerCluster);

// Clusters of the data area (0 when the metadata does not even fit).
std::uint32_t DataClusters(std::uint32_t volumeSectors, std::uint32_t reservedSectors,
                           std::uint32_t sectorsPerFat, std::uint32_t rootSectors,
                           std::uint32_t sectorsPerCluster);

// Most clusters a volume of this type may have, so that every driver reads the right type.
std::uint32_t MaxClusters(FatType type);

// Reserved sectors so that volumeStart + reserved + 2 * sectorsPerFat is a multiple of
// kSpeedAlignSectors, with at least `minimum` reserved sectors.
std::uint16_t AlignedReservedSectors(std::uint32_t volumeStart, std::uint32_t sectorsPerFat,
                                     std::uint16_t minimum);

// Fewest sectors, in whole multiples of `granule`, that must move from the data area to the
// reserved area so that at most `maxClusters` clusters remain (0 when none must).
std::uint32_t ClusterSurplusSectors(std::uint32_t volumeSectors, std::uint32_t metadataSectors,
                                    std::uint32_t sectorsPerCluster, std::uint32_t maxClusters,
                                    std::uint32_t granule);

// Sectors the root directory takes outside the data area (FAT12/16: 32; FAT32: 0).
std::uint32_t FixedRootSectors(FatType type);

// Clusters the 512-entry root directory takes on FAT32 (starting at cluster 2).
std::uint32_t Fat32RootClusters(std::uint32_t sectorsPerCluster);

}  // namespace fatforge
