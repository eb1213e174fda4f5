// Layout decisions and boot records, computed without files.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "fatlib/boot_sector.h"
#include "fatlib/fat_geometry.h"
#include "fatlib/fat_table.h"
#include "fatlib/little_endian.h"
#include "fatlib/mbr_builder.h"
#include "fatlib/pbr_builder.h"

namespace fatforge {
namespace {

struct Volume {
  std::uint32_t start;       // partition start (sector of the boot sector)
  std::uint32_t size;        // partition size
  PbrBuilder pbr;
  std::uint8_t boot[512];
  std::uint8_t mbr[512];
};

// A partitioned disk as CreateDisk lays it out.
Volume Layout(std::uint32_t total, std::uint8_t diskType, std::uint8_t spt, std::uint8_t speed) {
  MbrBuilder mb(total, diskType);
  std::uint8_t tmpl[512] = {};
  std::uint8_t mbr[512];
  mb.BuildMbr(tmpl, mbr);
  Volume v{mb.Partition(0).startLba, mb.Partition(0).size, PbrBuilder(mb.Partition(0).size, spt, speed), {}, {}};
  std::memcpy(v.mbr, mbr, 512);
  v.pbr.FillBootSector(v.boot, speed);
  return v;
}

TEST(WorkedExamples, TwoMillionSectorsZipGeometryIsFat16With32SectorClusters) {
  Volume v = Layout(2030592, 0x10, 32, 0);
  EXPECT_EQ(v.start, 32u);
  EXPECT_EQ(v.size, 2030560u);
  EXPECT_EQ(v.mbr[0x1BE + 4], 0x06);
  EXPECT_EQ(v.pbr.Type(), FatType::kFat16);
  EXPECT_EQ(v.pbr.sectorsPerCluster, 32);
  EXPECT_EQ(v.size / v.pbr.sectorsPerCluster, 63455u);
  EXPECT_EQ(v.pbr.sectorsPerFat, 248u);
  EXPECT_EQ(v.start + v.pbr.FirstFatSector(), 33u);
  EXPECT_EQ(v.start + v.pbr.FirstFatSector() + v.pbr.sectorsPerFat, 281u);
  EXPECT_EQ(v.start + v.pbr.FirstDataSector() - kRootSectors, 529u);
  EXPECT_EQ(v.start + v.pbr.FirstDataSector(), 561u);
}

TEST(WorkedExamples, SixteenThousandSectorsIsFat12) {
  Volume v = Layout(16000, 0x10, 32, 0);
  EXPECT_EQ(v.size, 15968u);
  EXPECT_EQ(v.mbr[0x1BE + 4], 0x01);
  EXPECT_EQ(v.pbr.Type(), FatType::kFat12);
  EXPECT_EQ(v.pbr.sectorsPerCluster, 4);
  EXPECT_EQ(v.pbr.sectorsPerFat, 12u);
  EXPECT_EQ(v.start + v.pbr.FirstFatSector(), 33u);
  EXPECT_EQ(v.start + v.pbr.FirstFatSector() + v.pbr.sectorsPerFat, 45u);
  EXPECT_EQ(v.start + v.pbr.FirstDataSector() - kRootSectors, 57u);
  EXPECT_EQ(v.start + v.pbr.FirstDataSector(), 89u);
}

TEST(WorkedExamples, SpeedModeAlignsRootAndDataOnSixteenKilobytes) {
  Volume v = Layout(1000000, 0x20, 63, 1);
  EXPECT_EQ(v.start, 63u);
  EXPECT_EQ(v.size, 999937u);
  EXPECT_EQ(v.pbr.Type(), FatType::kFat16);
  EXPECT_EQ(v.pbr.sectorsPerCluster, 32);
  EXPECT_EQ(v.pbr.sectorsPerFat, 123u);
  EXPECT_EQ((63 + 2 * 123 + 1) % 32, 22u);
  EXPECT_EQ(v.pbr.reservedSectors, 11);
  EXPECT_EQ(Get16(v.boot + boot::kReservedSectors), 11);
  EXPECT_EQ(v.start + v.pbr.FirstFatSector(), 74u);
  EXPECT_EQ(v.start + v.pbr.FirstFatSector() + v.pbr.sectorsPerFat, 197u);
  EXPECT_EQ(v.start + v.pbr.FirstDataSector() - kRootSectors, 320u);
  EXPECT_EQ(v.start + v.pbr.FirstDataSector(), 352u);
}

struct StepCase {
  std::uint32_t volume;
  FatType type;
  std::uint8_t normal;
  std::uint8_t large;
};

TEST(ClusterSteps, TypeAndClusterSizeChangeAtEveryThreshold) {
  const StepCase cases[] = {
      {100, FatType::kFat12, 4, 32},          {16383, FatType::kFat12, 4, 32},
      {16384, FatType::kFat12, 8, 32},        {32767, FatType::kFat12, 8, 32},
      // Large clusters stop where FAT16 would get too few clusters (at 32,768 from sector 32
      // below the normal size: 8-sector clusters leave 4,084 once aligned).
      {32768, FatType::kFat16, 8, 4},         {32769, FatType::kFat16, 4, 4},
      {65536, FatType::kFat16, 4, 16},        {130000, FatType::kFat16, 4, 16},
      {140000, FatType::kFat16, 4, 32},
      {262143, FatType::kFat16, 4, 32},       {262144, FatType::kFat16, 8, 32},
      {524287, FatType::kFat16, 8, 32},       {524288, FatType::kFat16, 16, 32},
      {1048575, FatType::kFat16, 16, 32},     {1048576, FatType::kFat16, 32, 32},
      {2097151, FatType::kFat16, 32, 32},     {2097152, FatType::kFat16, 64, 64},
      {4194303, FatType::kFat16, 64, 64},     {4194304, FatType::kFat32, 8, 32},
      {16777215, FatType::kFat32, 8, 32},     {16777216, FatType::kFat32, 16, 32},
      {33554432, FatType::kFat32, 32, 32},    {67108863, FatType::kFat32, 32, 32},
  };
  for (const StepCase& c : cases) {
    SCOPED_TRACE(c.volume);
    EXPECT_EQ(ChooseFatType(c.volume), c.type);
    PbrBuilder normal(c.volume, 32, 0);
    PbrBuilder large(c.volume, 32, 1);
    PbrBuilder unpartitioned(c.volume, 32);
    EXPECT_EQ(normal.sectorsPerCluster, c.normal);
    EXPECT_EQ(large.sectorsPerCluster, c.large);
    EXPECT_EQ(unpartitioned.sectorsPerCluster, c.normal) << "unpartitioned ignores the speed";
  }
  EXPECT_EQ(ChooseFatType(kMaxVolumeSectors), FatType::kNone);
  EXPECT_FALSE(PbrBuilder(kMaxVolumeSectors, 32, 0).Valid());
  EXPECT_FALSE(PbrBuilder(0xFFFFFFFFu, 63).Valid());
}

// Every volume size must give a volume that drivers read as the type written into it: the
// cluster count inside the type's range and a FAT with an entry for every cluster.
TEST(ClusterSteps, EverySizeGivesAConsistentVolume) {
  std::vector<std::uint32_t> sizes;
  for (std::uint32_t v = 200; v < 70000; v += 97) sizes.push_back(v);
  for (std::uint32_t edge : {16384u, 32768u, 32769u, 262144u, 524288u, 1048576u, 2097152u,
                             4194304u, 8388608u, 16777216u, 33554432u, 67108864u}) {
    for (std::uint32_t d = 0; d < 300; ++d) {
      sizes.push_back(edge - 150 + d);
    }
  }
  for (std::uint32_t v = 70000; v < 67108864; v += 524287) sizes.push_back(v);
  for (std::uint32_t v : sizes) {
    if (v >= kMaxVolumeSectors) continue;
    for (const auto& [spt, speed] : {std::pair<std::uint8_t, std::uint8_t>{63, 0}, {63, 1}, {32, 1}}) {
      PbrBuilder p(v, spt, speed);
      std::uint8_t boot[512] = {};
      p.FillBootSector(boot, speed);
      ASSERT_TRUE(p.Valid()) << v << " speed " << int(speed);
      std::uint32_t clusters = p.DataClusterCount();
      FatType t = p.Type();
      if (t == FatType::kFat12) {
        ASSERT_LE(clusters, kMaxFat12Clusters) << v;
      }
      if (t == FatType::kFat16) {
        ASSERT_GT(clusters, kMaxFat12Clusters) << v;
        ASSERT_LE(clusters, kMaxFat16Clusters) << v;
      }
      if (t == FatType::kFat32) {
        ASSERT_GE(clusters, kMinFat32Clusters) << v;
      }
      ASSERT_GE(FatEntryCapacity(t, p.sectorsPerFat), clusters + 2) << v;
      if (speed == 1) {
        ASSERT_EQ((spt + p.reservedSectors + 2 * p.sectorsPerFat) % 32, 0u) << v << " from " << int(spt);
      }
    }
  }
}

TEST(ClusterSteps, FatSizesFollowTheFormulas) {
  // FAT12: ((N mod 65536) * 12 + 4088) div 4096; FAT16: (2N + 511) div 512.
  EXPECT_EQ(Fat12SectorsPerFat(3992), 12u);
  EXPECT_EQ(Fat12SectorsPerFat(1), 1u);
  EXPECT_EQ(Fat16SectorsPerFat(63455), 248u);
  EXPECT_EQ(Fat16SectorsPerFat(256), 1u);
  EXPECT_EQ(Fat16SectorsPerFat(257), 2u);
  // A FAT12 volume at the top of its step keeps its formula FAT and gives up reserved
  // sectors so that it stays below 4,085 clusters.
  PbrBuilder top(32767, 32, 0);
  EXPECT_EQ(top.sectorsPerFat, 12u);
  EXPECT_EQ(top.DataClusterCount(), kMaxFat12Clusters);
  // The volume of 32,758 sectors (a 32,790-sector disk from sector 32) is FAT12 while the
  // partition type follows the whole disk.
  Volume v = Layout(32790, 0x10, 32, 0);
  EXPECT_EQ(v.size, 32758u);
  EXPECT_EQ(v.pbr.Type(), FatType::kFat12);
  EXPECT_EQ(v.mbr[0x1BE + 4], 0x04);
}

TEST(SpeedMode, AlreadyAlignedVolumeKeepsOneReservedSector) {
  // S + 2F + 1 is a multiple of 32: nothing to add.
  for (std::uint32_t v = 40000; v < 2000000; v += 1) {
    PbrBuilder p(v, 63, 1);
    if ((63 + 2 * p.sectorsPerFat + 1) % 32 != 0 || p.reservedSectors != 1) continue;
    std::uint8_t boot[512] = {};
    p.FillBootSector(boot, 1);
    EXPECT_EQ(p.reservedSectors, 1);
    EXPECT_EQ(Get16(boot + boot::kReservedSectors), 1);
    return;
  }
  FAIL() << "no aligned size found";
}

struct AlignedCase {
  std::uint32_t volume;
  std::uint8_t spt;  // the partition starts at this sector
  std::uint8_t spc;
  std::uint16_t reserved;
};

TEST(SpeedMode, BoundaryVolumesAreAlignedWithNoMoreReservedSectorsThanTheClusterLimitNeeds) {
  const AlignedCase cases[] = {
      // FAT16 at the top of the 64-sector step: the alignment alone keeps the clusters at
      // most 65,524; one cluster too many costs 32 sectors more, not a whole cluster.
      {4194144, 32, 64, 32},
      {4194145, 32, 64, 32},
      {4194175, 32, 64, 32},
      {4194176, 32, 64, 64},
      {4194145, 63, 64, 33},
      // The single FAT16 size: 8-sector clusters cannot be aligned from sector 32 with more
      // than 4,084 clusters, 4-sector ones can.
      {32768, 32, 4, 32},
      {32768, 63, 8, 1},
  };
  for (const AlignedCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.volume) + " from sector " + std::to_string(c.spt));
    PbrBuilder p(c.volume, c.spt, 1);
    std::uint8_t boot[512] = {};
    p.FillBootSector(boot, 1);
    EXPECT_TRUE(p.Valid());
    EXPECT_EQ(p.Type(), FatType::kFat16);
    EXPECT_EQ(p.sectorsPerCluster, c.spc);
    EXPECT_EQ(p.reservedSectors, c.reserved);
    EXPECT_EQ(Get16(boot + boot::kReservedSectors), c.reserved);
    EXPECT_EQ((c.spt + p.reservedSectors + 2 * p.sectorsPerFat) % 32, 0u);
    EXPECT_GT(p.DataClusterCount(), kMaxFat12Clusters);
    EXPECT_LE(p.DataClusterCount(), kMaxFat16Clusters);
  }
}

TEST(BootSector, Fat16FieldsAreLaidOverTheTemplate) {
  std::uint8_t tmpl[512];
  for (int i = 0; i < 512; ++i) tmpl[i] = static_cast<std::uint8_t>(i * 7 + 1);
  PbrBuilder p(2030560, 32, 0);
  std::uint8_t b[512];
  std::memcpy(b, tmpl, 512);
  p.FillBootSector(b, 0);
  EXPECT_EQ(0, std::memcmp(b, tmpl, 11)) << "jump and OEM name come from the template";
  EXPECT_EQ(0, std::memcmp(b + 62, tmpl + 62, 448)) << "boot code comes from the template";
  EXPECT_EQ(Get16(b + 11), 512);
  EXPECT_EQ(b[13], 32);
  EXPECT_EQ(Get16(b + 14), 1);
  EXPECT_EQ(b[16], 2);
  EXPECT_EQ(Get16(b + 17), 512);
  EXPECT_EQ(Get16(b + 19), 0);
  EXPECT_EQ(b[21], 0xF8);
  EXPECT_EQ(Get16(b + 22), 248);
  EXPECT_EQ(Get16(b + 24), 32);
  EXPECT_EQ(Get16(b + 26), 32);
  EXPECT_EQ(Get32(b + 28), 32u);
  EXPECT_EQ(Get32(b + 32), 2030560u);
  EXPECT_EQ(b[36], 0x80);
  EXPECT_EQ(b[37], 0);
  EXPECT_EQ(b[38], 0x29);
  EXPECT_EQ(Get32(b + 39), 0x12345678u);
  EXPECT_EQ(0, std::memcmp(b + 43, "NO NAME    FAT16   ", 19));
  EXPECT_EQ(b[510], 0x55);
  EXPECT_EQ(b[511], 0xAA);

  // FAT12: the size in the 16-bit total; 63 sectors per track: 255 heads, 63 hidden.
  PbrBuilder small(15968, 63, 0);
  std::memcpy(b, tmpl, 512);
  small.FillBootSector(b, 0);
  EXPECT_EQ(Get16(b + 19), 15968);
  EXPECT_EQ(Get32(b + 32), 0u);
  EXPECT_EQ(Get16(b + 24), 63);
  EXPECT_EQ(Get16(b + 26), 255);
  EXPECT_EQ(Get32(b + 28), 63u);
  EXPECT_EQ(0, std::memcmp(b + 54, "FAT12   ", 8));

  // A FAT16 volume below 65,536 sectors still carries its size in the 32-bit total.
  PbrBuilder mid(40000, 32, 0);
  std::memcpy(b, tmpl, 512);
  mid.FillBootSector(b, 0);
  EXPECT_EQ(Get16(b + 19), 0);
  EXPECT_EQ(Get32(b + 32), 40000u);

  // Other sectors per track: geometry and hidden sectors stay as in the template.
  PbrBuilder odd(40000, 50, 0);
  std::memcpy(b, tmpl, 512);
  odd.FillBootSector(b, 0);
  EXPECT_EQ(0, std::memcmp(b + 24, tmpl + 24, 8));
}

TEST(BootSector, Fat32VolumeIsComplete) {
  PbrBuilder p(8388608 - 32, 32, 0);
  ASSERT_TRUE(p.Valid());
  std::uint8_t b[512] = {};
  p.FillBootSector(b, 0);
  EXPECT_EQ(b[0], 0xEB);
  EXPECT_EQ(b[1], 0x58);
  EXPECT_EQ(b[2], 0x90);
  EXPECT_EQ(b[13], 8);
  EXPECT_EQ(Get16(b + 14), 32);
  EXPECT_EQ(Get16(b + 17), 0);
  EXPECT_EQ(Get16(b + 22), 0);
  EXPECT_EQ(Get32(b + 32), 8388608u - 32);
  std::uint32_t spf = Get32(b + 36);
  EXPECT_EQ(spf, p.sectorsPerFat);
  EXPECT_GE(spf * 128, p.DataClusterCount() + 2);
  EXPECT_GE(p.DataClusterCount(), kMinFat32Clusters);
  EXPECT_EQ(Get32(b + 44), 2u);
  EXPECT_EQ(Get16(b + 48), 1);
  EXPECT_EQ(Get16(b + 50), 6);
  EXPECT_EQ(b[64], 0x80);
  EXPECT_EQ(b[66], 0x29);
  EXPECT_EQ(Get32(b + 67), 0x12345678u);
  EXPECT_EQ(0, std::memcmp(b + 71, "NO NAME    FAT32   ", 19));

  std::uint8_t fat[512] = {};
  p.WriteFatStart(fat);
  EXPECT_EQ(Get32(fat), 0x0FFFFFF8u);
  EXPECT_EQ(Get32(fat + 4), 0x0FFFFFFFu);
  // The 16 KB root directory takes clusters 2 to 5 of 4 KB, chained.
  EXPECT_EQ(Get32(fat + 8), 3u);
  EXPECT_EQ(Get32(fat + 16), 5u);
  EXPECT_EQ(Get32(fat + 20), 0x0FFFFFFFu);
  EXPECT_EQ(Get32(fat + 24), 0u);

  std::uint8_t info[512];
  BuildFsInfo(info, 1000, 7);
  EXPECT_EQ(Get32(info), 0x41615252u);
  EXPECT_EQ(Get32(info + 484), 0x61417272u);
  EXPECT_EQ(Get32(info + 488), 1000u);
  EXPECT_EQ(Get32(info + 492), 7u);
  EXPECT_EQ(Get32(info + 508), 0xAA550000u);
}

TEST(FatStart, MediaAndEndMarks) {
  std::uint8_t fat[8];
  std::memset(fat, 0, sizeof fat);
  PbrBuilder(16000, 32, 0).WriteFatStart(fat);
  EXPECT_EQ(std::vector<std::uint8_t>(fat, fat + 4), (std::vector<std::uint8_t>{0xF8, 0xFF, 0xFF, 0}));
  std::memset(fat, 0, sizeof fat);
  PbrBuilder(100000, 32, 0).WriteFatStart(fat);
  EXPECT_EQ(std::vector<std::uint8_t>(fat, fat + 5), (std::vector<std::uint8_t>{0xF8, 0xFF, 0xFF, 0xFF, 0}));
}

TEST(Mbr, PartitionEntryAndPlacementByFlags) {
  struct Case {
    std::uint32_t total;
    std::uint8_t flags;
    std::uint32_t start;
    std::uint8_t type;
  };
  const Case cases[] = {
      {16000, 0x10, 32, 0x01},   {32767, 0x10, 32, 0x01},  {32768, 0x20, 63, 0x04},
      {65535, 0x30, 32, 0x04},   {65536, 0x00, 255, 0x06}, {4194336, 0x10, 32, 0x0C},
      {4194367, 0x20, 63, 0x0C}, {4194366, 0x20, 63, 0x06},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.total);
    MbrBuilder m(c.total, c.flags);
    std::uint8_t tmpl[512];
    std::memset(tmpl, 0xCC, sizeof tmpl);
    std::uint8_t out[512];
    m.BuildMbr(tmpl, out);
    const std::uint8_t* e = out + 0x1BE;
    EXPECT_EQ(e[0], 0x80);
    EXPECT_EQ(e[1], 1);
    EXPECT_EQ(Get16(e + 2), 0x0001);
    EXPECT_EQ(e[4], c.type);
    EXPECT_EQ(Get32(e + 8), c.start);
    EXPECT_EQ(Get32(e + 12), c.total - c.start);
    for (int i = 16; i < 64; ++i) EXPECT_EQ(e[i], 0) << i;
    EXPECT_EQ(out[510], 0x55);
    EXPECT_EQ(out[511], 0xAA);
    EXPECT_EQ(out[0], 0xCC);
    EXPECT_EQ(out[0x1BD], 0xCC);
  }
}

TEST(Mbr, FixedGeometryEndsAtHead255Sector63) {
  MbrBuilder m(2000000, 0x11);
  std::uint8_t tmpl[512] = {};
  std::uint8_t out[512];
  m.BuildMbr(tmpl, out);
  EXPECT_EQ(m.cylinders, 2000000 / 16065);
  EXPECT_EQ(m.slack, 0);
  const std::uint8_t* e = out + 0x1BE;
  EXPECT_EQ(e[5], 255);
  std::uint32_t cyl = 2000000 / 16065 - 1;  // 123
  EXPECT_EQ(e[6], 63 | ((cyl >> 2) & 0xC0));
  EXPECT_EQ(e[7], cyl & 0xFF);
  // Cylinders past 1023 cannot be encoded: they are stored as 1023.
  EXPECT_EQ(EncodeSectorCylinder(63, 5000), EncodeSectorCylinder(63, 1023));
  EXPECT_EQ(EncodeSectorCylinder(63, 1023), 0xFFFF);
  EXPECT_EQ(EncodeSectorCylinder(1, 0x2AB), 0xAB81);
}

TEST(Mbr, SearchedGeometryTakesTheFirstHeadCountWithSmallSlack) {
  // k = ((T - h) div h) div 63 leaves at least h sectors over, so only head counts below 32
  // can end the search; this disk ends it at 10 heads with 2,550 cylinders and 10 over.
  std::uint32_t t = 255u * 63 * 100 + 10;
  ChsGeometry g = SearchGeometry(t);
  EXPECT_EQ(g.heads, 10);
  EXPECT_EQ(g.cylinders, 2550);
  EXPECT_EQ(g.slack, 10);
  MbrBuilder m(t, 0x12);
  std::uint8_t tmpl[512] = {};
  std::uint8_t out[512];
  m.BuildMbr(tmpl, out);
  EXPECT_EQ(Get32(out + 0x1BE + 12), t - 10 - 32) << "slack is left outside the partition";
  EXPECT_EQ(out[0x1BE + 5], 10) << "end head: the low byte of the head count";
  // The search walks the head counts down from 255 and stops at the first remainder below 32.
  for (std::uint32_t total : {1000003u, 2030592u, 7864320u, 123457u}) {
    ChsGeometry s = SearchGeometry(total);
    std::uint32_t r = total - std::uint32_t{s.cylinders} * s.heads * 63;
    if (s.slack < 32) {
      EXPECT_EQ(r, s.slack);
      for (std::uint32_t h = 255; h > s.heads; --h) {
        std::uint32_t k = ((total - h) / h) / 63;
        EXPECT_GE(total - k * h * 63, 32u) << total << " h " << h;
      }
    }
  }
  // Tiny disks do not wrap around.
  ChsGeometry tiny = SearchGeometry(100);
  EXPECT_EQ(tiny.cylinders, 0);
}

TEST(FatChain, Fat12ChainKeepsTheNeighbouringBits) {
  std::uint8_t fat[64];
  std::memset(fat, 0, sizeof fat);
  // Cluster 2 is taken; the chain of three starts at odd cluster 3, whose word it shares with
  // even cluster 2.
  SetFatEntry(FatType::kFat12, fat, 2, 0xABC);
  std::uint32_t first = AllocateChain(FatType::kFat12, fat, sizeof fat, 40, 3);
  EXPECT_EQ(first, 3u);
  EXPECT_EQ(GetFatEntry(FatType::kFat12, fat, 2), 0xABCu);
  EXPECT_EQ(GetFatEntry(FatType::kFat12, fat, 3), 4u);
  EXPECT_EQ(GetFatEntry(FatType::kFat12, fat, 4), 5u);
  EXPECT_EQ(GetFatEntry(FatType::kFat12, fat, 5), 0xFFFu);
  EXPECT_EQ(GetFatEntry(FatType::kFat12, fat, 6), 0u);
  EXPECT_EQ(fat[3], 0xBC);
  EXPECT_EQ(fat[4] & 0x0F, 0x0A) << "low 4 bits of the first word touched stay";
  // A chain that does not fit below the volume's cluster limit is refused and changes nothing.
  std::uint8_t before[64];
  std::memcpy(before, fat, sizeof fat);
  EXPECT_EQ(AllocateChain(FatType::kFat12, fat, sizeof fat, 10, 5), 0u);
  EXPECT_EQ(0, std::memcmp(before, fat, sizeof fat));
  // A chain that would run past the buffer is refused too.
  std::uint8_t fat16[16] = {};
  EXPECT_EQ(AllocateChain(FatType::kFat16, fat16, sizeof fat16, 1000, 7), 0u);
  EXPECT_EQ(AllocateChain(FatType::kFat16, fat16, sizeof fat16, 1000, 6), 2u);
  EXPECT_EQ(GetFatEntry(FatType::kFat16, fat16, 7), 0xFFFFu);
}

}  // namespace
}  // namespace fatforge
