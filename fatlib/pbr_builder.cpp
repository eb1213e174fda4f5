#include "fatlib/pbr_builder.h"

#include <cstring>

#include "fatlib/boot_sector.h"
#include "fatlib/little_endian.h"

namespace fatforge {
namespace {

constexpr char kNoName[] = "NO NAME    ";
constexpr std::uint8_t kFat32Jump[3] = {0xEB, 0x58, 0x90};

std::uint32_t GeometryStart(std::uint8_t spt) { return spt == 32 || spt == 63 ? spt : 0; }

}  // namespace

std::uint32_t FatEntryCapacity(FatType type, std::uint32_t sectors) {
  std::uint64_t bits = std::uint64_t{sectors} * kSectorSize * 8;
  switch (type) {
    case FatType::kFat12: return static_cast<std::uint32_t>(bits / 12);
    case FatType::kFat16: return static_cast<std::uint32_t>(bits / 16);
    case FatType::kFat32: return static_cast<std::uint32_t>(bits / 32);
    case FatType::kNone: break;
  }
  return 0;
}

PbrBuilder::PbrBuilder(std::uint32_t v, std::uint8_t spt, std::uint8_t speedMode)
    : volumeSectors(v), sectorsPerTrack(spt), speed(speedMode), layoutMark(kLayoutPartitioned) {
  Compute();
}

PbrBuilder::PbrBuilder(std::uint32_t v, std::uint8_t spt)
    : volumeSectors(v), sectorsPerTrack(spt), speed(0), layoutMark(kLayoutUnpartitioned) {
  Compute();
}

void PbrBuilder::SizeFat(FatType type) {
  std::uint32_t n = volumeSectors / sectorsPerCluster;
  switch (type) {
    case FatType::kFat12:
      sectorsPerFat = Fat12SectorsPerFat(n);
      reservedSectors = 1;
      totalSectors16 = static_cast<std::uint16_t>(volumeSectors);
      totalSectors32 = 0;
      break;
    case FatType::kFat16:
      sectorsPerFat = Fat16SectorsPerFat(n);
      reservedSectors = 1;
      totalSectors16 = 0;
      totalSectors32 = volumeSectors;
      break;
    case FatType::kFat32:
      reservedSectors = kFat32ReservedSectors;
      sectorsPerFat = Fat32SectorsPerFat(volumeSectors, reservedSectors, sectorsPerCluster);
      totalSectors16 = 0;
      totalSectors32 = volumeSectors;
      break;
    case FatType::kNone: break;
  }
}

void PbrBuilder::Compute() {
  FatType type = ChooseFatType(volumeSectors);
  fatType = static_cast<std::uint8_t>(type);
  if (type == FatType::kNone) return;
  bool large = speed == kSpeedLargeClusters && layoutMark == kLayoutPartitioned;
  std::uint8_t normal = NormalClusterSize(volumeSectors);
  sectorsPerCluster = large ? LargeClusterSize(volumeSectors) : normal;
  SizeFat(type);
  // Large clusters on a small FAT16 volume would leave fewer clusters than FAT16 needs
  // (every driver would read the volume as FAT12): halve them until the count is right.
  // The count is taken after the speed-mode alignment, which may add reserved sectors; to
  // keep the alignment the clusters may end below the normal size (the single FAT16 size
  // 32,768 from sector 32 has no aligned layout with 8-sector clusters).
  while (type == FatType::kFat16 && large && sectorsPerCluster > 1 &&
         DataClusters(volumeSectors,
                      AlignedReservedSectors(VolumeStart(), sectorsPerFat, reservedSectors),
                      sectorsPerFat, kRootSectors, sectorsPerCluster) <= kMaxFat12Clusters) {
    sectorsPerCluster = static_cast<std::uint8_t>(sectorsPerCluster / 2);
    SizeFat(type);
  }
  std::uint32_t root = FixedRootSectors(type);
  // The FAT must have an entry for every cluster of the data area and the two before it.
  while (sectorsPerFat < volumeSectors &&
         FatEntryCapacity(type, sectorsPerFat) <
             DataClusters(volumeSectors, reservedSectors, sectorsPerFat, root,
                          sectorsPerCluster) + 2) {
    ++sectorsPerFat;
  }
  // A FAT12/16 volume near the top of its size step would have more clusters than its type
  // allows, and every driver would read it as the next type. The surplus clusters go to the
  // reserved area instead.
  baseReserved_ = reservedSectors;
  reservedSectors = static_cast<std::uint16_t>(
      reservedSectors + ClusterSurplusSectors(volumeSectors,
                                              reservedSectors + kFatCount * sectorsPerFat + root,
                                              sectorsPerCluster, MaxClusters(type),
                                              sectorsPerCluster));
}

bool PbrBuilder::Valid() const {
  FatType type = Type();
  if (type == FatType::kNone || sectorsPerCluster == 0) return false;
  std::uint32_t clusters = DataClusterCount();
  if (clusters == 0 || clusters > MaxClusters(type)) return false;
  if (type == FatType::kFat32 && clusters < kMinFat32Clusters) return false;
  return FatEntryCapacity(type, sectorsPerFat) >= clusters + 2;
}

std::uint32_t PbrBuilder::FirstDataSector() const {
  return reservedSectors + kFatCount * sectorsPerFat + FixedRootSectors(Type());
}

std::uint32_t PbrBuilder::DataClusterCount() const {
  return DataClusters(volumeSectors, reservedSectors, sectorsPerFat, FixedRootSectors(Type()),
                      sectorsPerCluster);
}

std::uint32_t PbrBuilder::MetadataSectors() const {
  std::uint32_t end = FirstDataSector();
  if (Type() == FatType::kFat32) end += Fat32RootClusters(sectorsPerCluster) * sectorsPerCluster;
  return end;
}

std::uint32_t PbrBuilder::VolumeStart() const {
  return layoutMark == kLayoutUnpartitioned ? 0 : GeometryStart(sectorsPerTrack);
}

void PbrBuilder::FillBootSector(std::uint8_t* bootSector, std::uint8_t speedMode) {
  if (Type() == FatType::kFat32) {
    FillFat32(bootSector);
  } else {
    FillFat1216(bootSector);
  }
  bootSector[boot::kSignature] = 0x55;
  bootSector[boot::kSignature + 1] = 0xAA;
  if (speedMode == kSpeedLargeClusters) {
    // Aligned first; then only the clusters the type cannot hold move to the reserved area,
    // in whole alignment steps.
    const std::uint32_t root = FixedRootSectors(Type());
    std::uint32_t aligned = AlignedReservedSectors(VolumeStart(), sectorsPerFat, baseReserved_);
    aligned += ClusterSurplusSectors(volumeSectors, aligned + kFatCount * sectorsPerFat + root,
                                     sectorsPerCluster, MaxClusters(Type()), kSpeedAlignSectors);
    // A volume keeps its unaligned layout rather than let the alignment take every cluster
    // (a tiny volume), or, on FAT16 of normal clusters just above the FAT12 limit (the
    // unpartitioned layout ignores the speed for the cluster size), drop below the clusters
    // FAT16 needs.
    const std::uint32_t left =
        aligned > 0xFFFF ? 0 : DataClusters(volumeSectors, aligned, sectorsPerFat, root, sectorsPerCluster);
    if (left == 0 || (Type() == FatType::kFat16 && left <= kMaxFat12Clusters)) {
      aligned = reservedSectors;
    }
    reservedSectors = static_cast<std::uint16_t>(aligned);
    Put16(bootSector + boot::kReservedSectors, reservedSectors);
    std::memcpy(bpb, bootSector, sizeof bpb);
  }
}

void PbrBuilder::FillFat1216(std::uint8_t* bs) {
  std::memcpy(bpb, bs, boot::kFat16ParameterEnd);
  std::uint8_t* b = bpb;
  Put16(b + boot::kBytesPerSector, kSectorSize);
  b[boot::kSectorsPerCluster] = sectorsPerCluster;
  Put16(b + boot::kReservedSectors, reservedSectors);
  b[boot::kFatCount] = kFatCount;
  Put16(b + boot::kRootEntries, kRootEntries);
  Put16(b + boot::kTotalSectors16, totalSectors16);
  b[boot::kMedia] = kMediaByte;
  Put16(b + boot::kSectorsPerFat16, sectorsPerFat);
  if (sectorsPerTrack == 32 || sectorsPerTrack == 63) {
    Put16(b + boot::kSectorsPerTrack, sectorsPerTrack);
    Put16(b + boot::kHeads, sectorsPerTrack == 32 ? 32 : 255);
    Put32(b + boot::kHiddenSectors, sectorsPerTrack);
  }
  Put32(b + boot::kTotalSectors32, totalSectors32);
  b[boot::kDriveNumber] = boot::kBiosDrive;
  b[boot::kReserved1] = 0;
  b[boot::kBootSignature] = boot::kExtendedSignature;
  Put32(b + boot::kVolumeSerial, kVolumeSerial);
  std::memcpy(b + boot::kVolumeLabel, kNoName, 11);
  std::memcpy(b + boot::kFileSystemType, Type() == FatType::kFat12 ? "FAT12   " : "FAT16   ", 8);
  std::memcpy(bs, bpb, boot::kFat16ParameterEnd);
}

void PbrBuilder::FillFat32(std::uint8_t* bs) {
  std::memcpy(bpb, bs, sizeof bpb);
  std::uint8_t* b = bpb;
  std::memcpy(b + boot::kJump, kFat32Jump, 3);
  std::memset(b + boot::kOemName, 0, 8);
  Put16(b + boot::kBytesPerSector, kSectorSize);
  b[boot::kSectorsPerCluster] = sectorsPerCluster;
  Put16(b + boot::kReservedSectors, reservedSectors);
  b[boot::kFatCount] = kFatCount;
  Put16(b + boot::kRootEntries, 0);
  Put16(b + boot::kTotalSectors16, 0);
  b[boot::kMedia] = kMediaByte;
  Put16(b + boot::kSectorsPerFat16, 0);
  // Geometry and hidden sectors as on FAT12/16: the hidden sectors are where the volume
  // starts, which the boot code needs to find its own sectors.
  std::uint16_t spt = sectorsPerTrack == 32 ? 32 : 63;
  Put16(b + boot::kSectorsPerTrack, spt);
  Put16(b + boot::kHeads, spt == 32 ? 32 : 255);
  Put32(b + boot::kHiddenSectors, spt);
  Put32(b + boot::kTotalSectors32, totalSectors32);
  Put32(b + boot::kSectorsPerFat32, sectorsPerFat);
  Put16(b + boot::kExtFlags, 0);
  Put16(b + boot::kFsVersion, 0);
  Put32(b + boot::kRootCluster, kFat32RootCluster);
  Put16(b + boot::kFsInfoSector, kFat32FsInfoSector);
  Put16(b + boot::kBackupBootSector, kFat32BackupBootSector);
  std::memset(b + boot::kReserved32, 0, 12);
  b[boot::kDriveNumber32] = boot::kBiosDrive;
  b[boot::kReserved1_32] = 0;
  b[boot::kBootSignature32] = boot::kExtendedSignature;
  Put32(b + boot::kVolumeSerial32, kVolumeSerial);
  std::memcpy(b + boot::kVolumeLabel32, kNoName, 11);
  std::memcpy(b + boot::kFileSystemType32, "FAT32   ", 8);
  std::memcpy(bs, bpb, sizeof bpb);
}

std::uint32_t PbrBuilder::WriteFatStart(std::uint8_t* fat) const {
  switch (Type()) {
    case FatType::kFat12:
      fat[0] = kMediaByte;
      fat[1] = 0xFF;
      fat[2] = 0xFF;
      return 1;
    case FatType::kFat16:
      fat[0] = kMediaByte;
      fat[1] = 0xFF;
      fat[2] = 0xFF;
      fat[3] = 0xFF;
      return 1;
    case FatType::kFat32: {
      Put32(fat, 0x0FFFFF00u | kMediaByte);
      Put32(fat + 4, 0x0FFFFFFFu);
      std::uint32_t rootClusters = Fat32RootClusters(sectorsPerCluster);
      for (std::uint32_t k = 0; k < rootClusters; ++k) {
        std::uint32_t c = kFat32RootCluster + k;
        Put32(fat + 4 * c, k + 1 == rootClusters ? 0x0FFFFFFFu : c + 1);
      }
      return kFat32RootCluster + rootClusters - 1;
    }
    case FatType::kNone: break;
  }
  return 0;
}

void BuildFsInfo(std::uint8_t* s, std::uint32_t freeClusters, std::uint32_t nextFree) {
  std::memset(s, 0, kSectorSize);
  Put32(s + boot::fsinfo::kLeadSignature, boot::fsinfo::kLead);
  Put32(s + boot::fsinfo::kStructSignature, boot::fsinfo::kStruct);
  Put32(s + boot::fsinfo::kFreeCount, freeClusters);
  Put32(s + boot::fsinfo::kNextFree, nextFree);
  Put32(s + boot::fsinfo::kTrailSignature, boot::fsinfo::kTrail);
}

}  // namespace fatforge
