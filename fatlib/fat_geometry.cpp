#include "fatlib/fat_geometry.h"

namespace fatforge {

FatType ChooseFatType(std::uint32_t v) {
  if (v < kFat12MaxSectors) return FatType::kFat12;
  if (v < kFat32MinSectors) return FatType::kFat16;
  if (v < kMaxVolumeSectors) return FatType::kFat32;
  return FatType::kNone;
}

std::uint8_t NormalClusterSize(std::uint32_t v) {
  if (v < kFat12LargeClusterSectors) return 4;
  if (v < kFat16SmallClusterSectors) return 8;  // includes the single FAT16 size 32,768
  if (v < 262144) return 4;
  if (v < 524288) return 8;
  if (v < 1048576) return 16;
  if (v < 2097152) return 32;
  if (v < kFat32MinSectors) return 64;
  // FAT32 (4 KB up to 8 GB, 8 KB up to 16 GB, 16 KB up to 32 GB): always at least
  // kMinFat32Clusters clusters, as a FAT32 volume must have.
  if (v < 16777216) return 8;
  if (v < 33554432) return 16;
  if (v < kMaxVolumeSectors) return 32;
  return 0;
}

std::uint8_t LargeClusterSize(std::uint32_t v) {
  if (v < 2097152) return 32;
  if (v < kFat32MinSectors) return 64;
  // FAT32: 16 KB clusters, which still leave more than kMinFat32Clusters clusters at 2 GB.
  if (v < kMaxVolumeSectors) return 32;
  return 0;
}

std::uint32_t Fat12SectorsPerFat(std::uint32_t n) { return ((n % 65536) * 12 + 4088) / 4096; }

std::uint32_t Fat16SectorsPerFat(std::uint32_t n) { return (n * 2 + 511) / 512; }

std::uint32_t Fat32SectorsPerFat(std::uint32_t v, std::uint32_t reserved, std::uint32_t spc) {
  if (v <= reserved || spc == 0) return 1;
  // Each cluster costs spc sectors of data plus 4 bytes in each of the two FATs; the two
  // entries before cluster 2 are paid for by the + 2 * spc term.
  std::uint64_t data = std::uint64_t{v} - reserved + 2ull * spc;
  std::uint64_t per = 128ull * spc + kFatCount;
  return static_cast<std::uint32_t>((data + per - 1) / per);
}

std::uint32_t DataClusters(std::uint32_t v, std::uint32_t reserved, std::uint32_t spf,
                           std::uint32_t rootSectors, std::uint32_t spc) {
  std::uint64_t meta = std::uint64_t{reserved} + std::uint64_t{kFatCount} * spf + rootSectors;
  if (spc == 0 || meta >= v) return 0;
  return static_cast<std::uint32_t>((v - meta) / spc);
}

std::uint32_t MaxClusters(FatType type) {
  switch (type) {
    case FatType::kFat12: return kMaxFat12Clusters;
    case FatType::kFat16: return kMaxFat16Clusters;
    case FatType::kFat32: return 0x0FFFFFF5u - 2;
    case FatType::kNone: break;
  }
  return 0;
}

std::uint16_t AlignedReservedSectors(std::uint32_t start, std::uint32_t spf,
                                     std::uint16_t minimum) {
  std::uint32_t end = start + minimum + kFatCount * spf;
  std::uint32_t pad = (kSpeedAlignSectors - end % kSpeedAlignSectors) % kSpeedAlignSectors;
  return static_cast<std::uint16_t>(minimum + pad);
}

std::uint32_t ClusterSurplusSectors(std::uint32_t v, std::uint32_t meta, std::uint32_t spc,
                                    std::uint32_t maxClusters, std::uint32_t granule) {
  if (spc == 0 || granule == 0 || meta >= v) return 0;
  // The data area may keep at most (maxClusters + 1) * spc - 1 sectors.
  const std::uint64_t data = std::uint64_t{v} - meta;
  const std::uint64_t keep = (std::uint64_t{maxClusters} + 1) * spc - 1;
  if (data <= keep) return 0;
  const std::uint64_t move = (data - keep + granule - 1) / granule * granule;
  return static_cast<std::uint32_t>(move);
}

std::uint32_t FixedRootSectors(FatType type) {
  return type == FatType::kFat32 ? 0 : kRootSectors;
}

std::uint32_t Fat32RootClusters(std::uint32_t spc) {
  if (spc == 0) return 0;
  std::uint32_t clusterBytes = spc * kSectorSize;
  return (kRootEntries * kDirEntrySize + clusterBytes - 1) / clusterBytes;
}

}  // namespace fatforge
