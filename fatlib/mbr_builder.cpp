/*
 * Builds the master boot record of a partitioned image, with one active partition that runs from a
 * flag-selected start to the end of the disk, less any slack. BuildMbr picks the geometry first,
 * because its slack reduces the partition size, and the size in turn decides the type byte and the
 * CHS end. CreateDisk then reads Partition(0) to size the volume and to check the start sector, so
 * BuildMbr has to run before that.
 */
#include "fatlib/mbr_builder.h"

#include <cstring>
#include <limits>

#include "fatlib/boot_sector.h"
#include "fatlib/fat_geometry.h"
#include "fatlib/little_endian.h"

namespace fatforge {
namespace {

constexpr std::uint8_t kActive = 0x80;
constexpr std::uint32_t kFixedHeads = 255;
constexpr std::uint32_t kChsSectors = 63;
constexpr std::uint32_t kMaxChsCylinder = 1023;
constexpr std::uint32_t kSearchSlack = 32;

}  // namespace

std::uint32_t PartitionStart(std::uint8_t diskType) {
  if (diskType & kFlagStart32) return 32;
  if (diskType & kFlagStart63) return 63;
  return kDefaultPartitionStart;
}

// The FAT32 test looks at the partition, the two smaller limits at the whole disk: below
// kFat32MinSectors, a 40,000-sector disk gets 0x04.
std::uint8_t PartitionType(std::uint32_t diskSectors, std::uint32_t partitionSectors) {
  if (partitionSectors >= kFat32MinSectors) return 0x0C;
  if (diskSectors < 32768) return 0x01;
  if (diskSectors < 65536) return 0x04;
  return 0x06;
}

// Tries head counts downwards for one that leaves under 32 sectors over. As h is subtracted before
// dividing, at least h sectors remain on any disk larger than h, so normally only counts below 32
// can succeed. 1,008,020 sectors give 20 heads, 800 cylinders and slack 20.
ChsGeometry SearchGeometry(std::uint32_t t) {
  ChsGeometry best;
  best.sectorsPerTrack = kChsSectors;
  std::int64_t bestRemainder = std::numeric_limits<std::int64_t>::max();
  std::uint16_t bestCylinders = 0;
  std::uint16_t bestHeads = 0;
  for (std::int64_t h = 255; h >= 2; --h) {
    std::int64_t above = std::int64_t{t} - h;
    std::int64_t k = above > 0 ? (above / h) / kChsSectors : 0;
    k &= 0xFFFF;  // the cylinder count is a 16-bit field
    std::int64_t r = std::int64_t{t} - k * h * kChsSectors;
    if (r < bestRemainder) {
      bestRemainder = r;
      bestCylinders = static_cast<std::uint16_t>(k);
      bestHeads = static_cast<std::uint16_t>(h);
    }
    if (r < kSearchSlack) {
      best.heads = static_cast<std::uint16_t>(h);
      best.cylinders = static_cast<std::uint16_t>(k);
      best.slack = static_cast<std::uint16_t>(r);
      return best;
    }
  }
  // No head count leaves less than 32 sectors: the smallest remainder wins, with the
  // cylinder count that belongs to it. The slack field is 16 bits wide; a remainder that
  // does not fit (only possible for disks with more than 65,535 cylinders) leaves none.
  best.heads = bestHeads;
  best.cylinders = bestCylinders;
  best.slack = bestRemainder <= 0xFFFF ? static_cast<std::uint16_t>(bestRemainder) : 0;
  return best;
}

// The fixed flag wins when both are set.
ChsGeometry ChooseGeometry(std::uint32_t t, std::uint8_t diskType) {
  ChsGeometry g;
  if (diskType & kFlagFixedGeometry) {
    g.sectorsPerTrack = kChsSectors;
    g.heads = kFixedHeads;
    g.cylinders = static_cast<std::uint16_t>(t / (kFixedHeads * kChsSectors));
    return g;
  }
  if (diskType & kFlagSearchedGeometry) return SearchGeometry(t);
  return g;
}

// Packs the sector into bits 0-5, cylinder bits 8-9 into bits 6-7 and the low cylinder byte on
// top: sector 63, cylinder 300 gives 0x2C7F.
std::uint16_t EncodeSectorCylinder(std::uint32_t sector, std::uint32_t cylinder) {
  if (cylinder > kMaxChsCylinder) cylinder = kMaxChsCylinder;
  std::uint32_t low = (sector & 0x3F) | ((cylinder >> 2) & 0xC0);
  std::uint32_t high = cylinder & 0xFF;
  return static_cast<std::uint16_t>(low | (high << 8));
}

MbrBuilder::MbrBuilder(std::uint32_t total, std::uint8_t diskType)
    : totalSectors(total), flags(diskType) {}

void MbrBuilder::BuildMbr(const std::uint8_t* mbrTemplate, std::uint8_t* mbrSector) {
  std::memcpy(sector, mbrTemplate, sizeof sector);
  std::memset(sector + boot::kPartitionTable, 0,
              boot::kPartitionEntrySize * boot::kPartitionCount);

  ChsGeometry g = ChooseGeometry(totalSectors, flags);
  cylinders = g.cylinders;
  sectorsPerTrack = g.sectorsPerTrack;
  heads = g.heads;
  slack = g.slack;

  std::uint32_t start = PartitionStart(flags);
  std::uint64_t used = std::uint64_t{slack} + start;
  // A disk no larger than start plus slack gets size 0 instead of a wrapped difference.
  std::uint32_t size = totalSectors > used ? static_cast<std::uint32_t>(totalSectors - used) : 0;

  PartitionDescriptor& p = partitions[0];
  p = PartitionDescriptor{};
  p.bootFlag = kActive;
  p.startHead = 1;
  p.startSectorCylinder = 0x0001;
  p.type = PartitionType(totalSectors, size);
  if (sectorsPerTrack != 0) {
    p.endHead = static_cast<std::uint8_t>(heads);
    // Cylinders count from 0, so the last is one below the count; a count of 0 must not wrap, or
    // it would be clamped to 1023.
    p.endSectorCylinder = EncodeSectorCylinder(kChsSectors, cylinders == 0 ? 0 : cylinders - 1u);
  } else {
    // No geometry asked for: the end is given as the usual CHS of the last sector under
    // 255 heads and 63 sectors per track, or as the largest CHS address beyond its reach.
    std::uint32_t last = size == 0 ? start : start + size - 1;
    std::uint32_t cyl = last / (kFixedHeads * kChsSectors);
    if (cyl > kMaxChsCylinder) {
      p.endHead = kFixedHeads - 1;
      p.endSectorCylinder = EncodeSectorCylinder(kChsSectors, kMaxChsCylinder);
    } else {
      // Sectors count from 1, heads and cylinders from 0: last sector 100,000 becomes cylinder 6,
      // head 57, sector 20.
      std::uint32_t rest = last % (kFixedHeads * kChsSectors);
      p.endHead = static_cast<std::uint8_t>(rest / kChsSectors);
      p.endSectorCylinder = EncodeSectorCylinder(rest % kChsSectors + 1, cyl);
    }
  }
  p.startLba = start;
  p.size = size;
  for (int i = 1; i < 4; ++i) partitions[i] = PartitionDescriptor{};
  for (const Slot& s : slots) partitions[s.index].WriteTo(sector + s.offset);

  // Set here so that the signature is present even when the template is all zeros.
  sector[boot::kSignature] = 0x55;
  sector[boot::kSignature + 1] = 0xAA;
  std::memcpy(mbrSector, sector, sizeof sector);
}

}  // namespace fatforge
