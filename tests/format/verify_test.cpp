// The final test: its pure rules (digests, stamps, where the probe writes and which wraps it
// meets), and the stage on simulated disks that are sound, wrap, or drop writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "config/station_config.h"
#include "engine/device_table.h"
#include "engine/stage_set.h"
#include "engine/vendor_commands.h"
#include "format/format_fixture.h"
#include "format/format_rules.h"
#include "format/format_stage_fixture.h"
#include "format/verify_rules.h"
#include "format/verify_task.h"
#include "format/written_sectors.h"

namespace format {
namespace {

using format_test::DiskImage;
using format_test::FormatStage;
using format_test::Window;

// Rules.

TEST(VerifyRules, OnlyModesOneAndTwoRunTheFinalTest) {
  const struct {
    std::int32_t value;
    VerifyMode mode;
  } cases[] = {{0, VerifyMode::kOff}, {1, VerifyMode::kQuick}, {2, VerifyMode::kFull},
               {3, VerifyMode::kOff}, {-1, VerifyMode::kOff}};
  for (const auto& c : cases) EXPECT_EQ(VerifyModeFor(c.value), c.mode) << c.value;
}

TEST(VerifyRules, OneFlippedBitChangesTheSectorDigest) {
  std::vector<std::uint8_t> sector(512);
  for (std::size_t i = 0; i < sector.size(); ++i) sector[i] = static_cast<std::uint8_t>(i * 13);
  const std::uint64_t digest = SectorDigest(sector.data());
  std::set<std::uint64_t> seen = {digest};
  for (const std::size_t byte : {0u, 7u, 8u, 255u, 504u, 511u}) {
    for (const int bit : {0, 7}) {
      auto changed = sector;
      changed[byte] ^= static_cast<std::uint8_t>(1 << bit);
      EXPECT_TRUE(seen.insert(SectorDigest(changed.data())).second) << byte << ":" << bit;
    }
  }
  EXPECT_EQ(SectorDigest(std::vector<std::uint8_t>(sector).data()), digest);
  // Two words swapped are another sector too.
  auto swapped = sector;
  std::swap_ranges(swapped.begin(), swapped.begin() + 8, swapped.begin() + 8);
  EXPECT_NE(SectorDigest(swapped.data()), digest);
}

TEST(VerifyRules, StampsTellSectorDiskAndRunApart) {
  StampKey key;
  key.nonce = 0x1234;
  std::memcpy(key.serial.data(), "QM7140SN00001234", 16);
  std::vector<std::uint8_t> data(8 * 512);
  StampSectors(data, 1000, key);
  EXPECT_EQ(FirstUnstamped(data, 1000, key), std::nullopt);
  EXPECT_EQ(std::memcmp(data.data(), "QMVERIFY", 8), 0);
  // The sectors of one block all differ.
  for (int s = 1; s < 8; ++s) EXPECT_NE(std::memcmp(data.data(), data.data() + s * 512, 512), 0);

  StampKey other_run = key;
  other_run.nonce = 0x1235;
  StampKey other_disk = key;
  other_disk.serial[15] = '5';
  EXPECT_EQ(FirstUnstamped(data, 1000, other_run), 1000u);
  EXPECT_EQ(FirstUnstamped(data, 1000, other_disk), 1000u);
  EXPECT_EQ(FirstUnstamped(data, 1001, key), 1001u);  // read from the next position

  auto flipped = data;
  flipped[3 * 512 + 300] ^= 0x10;
  EXPECT_EQ(FirstUnstamped(flipped, 1000, key), 1003u);
}

// Whether a disk that wraps at `wrap` maps two sectors of the probe onto one stored sector.
bool ProbeMeetsWrap(const std::vector<SectorRange>& ranges, std::uint64_t wrap) {
  std::set<std::uint64_t> stored;
  for (const SectorRange& r : ranges)
    for (std::uint64_t s = r.first; s < r.first + r.count; ++s)
      if (!stored.insert(s % wrap).second) return true;
  return false;
}

TEST(VerifyRules, ProbeBlocksCoverBothEndsAndMeetTheWrapsOfFakeCapacity) {
  for (const std::uint64_t capacity : {255'488ull, 2'094'080ull, 7'812'500ull}) {
    SCOPED_TRACE(capacity);
    const auto ranges = ProbeRanges(capacity, 99);
    ASSERT_FALSE(ranges.empty());
    EXPECT_EQ(ranges.front().first, 0u);
    EXPECT_EQ(ranges.back().first + ranges.back().count, capacity);
    for (std::size_t i = 1; i < ranges.size(); ++i) {
      EXPECT_GT(ranges[i].first, ranges[i - 1].first + ranges[i - 1].count) << "sorted and apart";
    }
    std::uint64_t sectors = 0;
    for (const SectorRange& r : ranges) sectors += r.count;
    EXPECT_LT(sectors, 1200u) << "a quick probe stays small";
    // Every power of two, half and other sixteenths, the capacity less a power of two, and the
    // capacity less one block.
    std::vector<std::uint64_t> wraps = {capacity / 2, capacity / 16 * 3 + capacity % 16 * 3 / 16,
                                        capacity - kProbeBlockSectors};
    for (std::uint64_t p = 16; p < capacity; p *= 2) {
      wraps.push_back(p);
      if (capacity - p > kProbeBlockSectors) wraps.push_back(capacity - p);
    }
    for (const std::uint64_t wrap : wraps) EXPECT_TRUE(ProbeMeetsWrap(ranges, wrap)) << "wrap at " << wrap;
    // A sound disk maps nothing onto anything.
    EXPECT_FALSE(ProbeMeetsWrap(ranges, capacity));
  }
  EXPECT_NE(ProbeRanges(2'094'080, 1), ProbeRanges(2'094'080, 2)) << "random positions follow the seed";
  EXPECT_EQ(ProbeRanges(5, 1), (std::vector<SectorRange>{{0, 5}}));
  EXPECT_TRUE(ProbeRanges(0, 1).empty());
}

TEST(VerifyRules, TheVolumesStructuresEndAfterItsFatsAndRootDirectory) {
  // An MBR with its partition at 32 and a boot sector there.
  auto head = [](bool fat32) {
    std::vector<std::uint8_t> h(64 * 512, 0);
    h[510] = 0x55;
    h[511] = 0xAA;
    h[0x1BE + 8] = 32;
    std::uint8_t* bs = h.data() + 32 * 512;
    bs[11] = 0x00, bs[12] = 0x02;  // 512 bytes per sector
    bs[13] = 8;                     // sectors per cluster
    bs[14] = fat32 ? 32 : 4;        // reserved sectors
    bs[16] = 2;                     // FATs
    if (fat32) {
      bs[36] = 0x10;  // 4096 sectors per FAT
      bs[37] = 0x10;
      bs[44] = 2;     // root directory in cluster 2
    } else {
      bs[17] = 0x00, bs[18] = 0x02;  // 512 root entries: 32 sectors
      bs[22] = 200;                  // sectors per FAT
    }
    bs[510] = 0x55;
    bs[511] = 0xAA;
    return h;
  };
  EXPECT_EQ(VolumeStructureEnd(head(false)), 32u + 4 + 2 * 200 + 32);
  EXPECT_EQ(VolumeStructureEnd(head(true)), 32u + 32 + 2 * 0x1010 + 8);
  auto broken = head(false);
  broken[32 * 512 + 510] = 0;
  EXPECT_EQ(VolumeStructureEnd(broken), std::nullopt);
  EXPECT_EQ(VolumeStructureEnd(std::vector<std::uint8_t>(512, 0)), std::nullopt);
}

// The stage on simulated disks: one chip of 1024 blocks of 128 sectors, 1000 of them the disk
// area (128,000 sectors), formatted as a normal disk and then tested.
constexpr std::uint64_t kCapacity = 1000 * 128;
constexpr std::uint64_t kNonce = 0x5EED;
const std::string kGeometry = "--blocks 1024 --block-sectors 128";

class FinalTest : public FormatStage {
 protected:
  int Formatted(const std::string& faults, std::int32_t mode) {
    config::TheStationConfig().MODE = mode;
    const int disk = PlugDisk(kGeometry + " " + faults, {.data_blocks = 1000});
    Window window;
    EXPECT_EQ(RunStage(window), 1);
    return disk;
  }
  std::int32_t Verify(Window& window, CVerifyTask& task) {
    std::int32_t result = -1;
    window.RunOnWorker([&] { result = task.Run(0); });
    return result;
  }
  std::int32_t Verify(std::string* detail = nullptr) {
    Window window;
    CVerifyTask task;
    task.SetNonce(kNonce);
    const std::int32_t r = Verify(window, task);
    if (detail) *detail = task.DetailText.bytes();
    return r;
  }
  std::vector<std::uint8_t> DiskBytes(int number) {
    const auto file = scratch_ / ("bytes-" + std::to_string(exports_++));
    EXPECT_TRUE(format_test::Export(sim_, number, "disk", file));
    return format_test::ReadFileBytes(file);
  }
};

TEST_F(FinalTest, ASoundDiskPassesBothModesAndKeepsItsVolume) {
  for (const std::int32_t mode : {1, 2}) {
    SCOPED_TRACE("MODE " + std::to_string(mode));
    const int disk = Formatted("", mode);
    const std::vector<std::uint8_t> formatted = DiskBytes(disk);
    Window window;
    CVerifyTask task;
    ASSERT_EQ(Verify(window, task), engine::kVerifyPassed) << task.DetailText.bytes();
    const auto texts = window.Texts();
    ASSERT_GE(texts.size(), 3u);
    EXPECT_EQ(texts.front(), "开始校验");
    EXPECT_EQ(texts.back(), "校验完成。");
    // Each phase shows its share of the whole.
    std::vector<std::string> phases = {"读回校验", "容量校验"};
    if (mode == 2) phases.push_back("全盘校验");
    for (const std::string& phase : phases) {
      EXPECT_TRUE(std::any_of(texts.begin(), texts.end(),
                              [&](const std::string& t) { return t.rfind(phase, 0) == 0 && t.back() == '%'; }))
          << phase;
    }
    EXPECT_EQ(window.Values(engine::WM_SLOT_RANGE), std::vector<std::int64_t>{kVerifyRange});
    const auto positions = window.Values(engine::WM_SLOT_POS);
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
    EXPECT_EQ(positions.back(), 100);

    const std::vector<std::uint8_t> after = DiskBytes(disk);
    ASSERT_EQ(after.size(), formatted.size());
    if (mode == 1) {
      EXPECT_TRUE(after == formatted) << "the probe put back every sector it wrote";
    } else {
      // The volume as formatted; the free clusters behind its image hold the stamps.
      const std::size_t image = kDiskImageSectors * 512;
      EXPECT_TRUE(std::equal(after.begin(), after.begin() + image, formatted.begin()));
      EXPECT_FALSE(std::equal(after.begin() + image, after.end(), formatted.begin() + image));
    }
    DiskImage volume = ExportDisk(disk);
    std::string fsck;
    EXPECT_EQ(volume.Fsck(&fsck, kCapacity), 0) << fsck;
    EXPECT_EQ(volume.Label(), "QMDISK");
    sim_.Unplug(disk);
  }
}

TEST_F(FinalTest, AWrappingDiskFailsTheQuickProbe) {
  for (const std::uint64_t wrap : {kCapacity / 2, kCapacity - kProbeBlockSectors}) {
    SCOPED_TRACE("wrap at " + std::to_string(wrap));
    const int disk = Formatted("--wrap-at " + std::to_string(wrap), 1);
    std::string detail;
    EXPECT_EQ(Verify(&detail), engine::kVerifyCapacityFailed);
    EXPECT_NE(detail.find("disk area sector "), std::string::npos) << detail;
    sim_.Unplug(disk);
  }
}

TEST_F(FinalTest, AWrapTheSampledProbeMayMissFailsTheWholeDiskPass) {
  const std::uint64_t wrap = kCapacity / 7 * 5;
  const int disk = Formatted("--wrap-at " + std::to_string(wrap), 2);
  std::string detail;
  EXPECT_EQ(Verify(&detail), engine::kVerifyCapacityFailed);
  // The wrapped writes from the wrap on land on the first sectors: sector 0 is the first bad one.
  EXPECT_NE(detail.find("disk area sector 0:"), std::string::npos) << detail;
  // The volume went back after the pass.
  DiskImage volume = ExportDisk(disk);
  std::string fsck;
  EXPECT_EQ(volume.Fsck(&fsck, wrap), 0) << fsck;
}

TEST_F(FinalTest, WritesDroppedInsideTheImageFailTheReadBackAtTheirFirstSector) {
  // The first FAT sector lies behind the reserved sectors of the volume at sector 32.
  const int sound = Formatted("", 0);
  const auto boot = ExportDisk(sound).Read(32 * 512, 512);
  ASSERT_EQ(boot.size(), 512u);
  const std::uint64_t fat = 32 + (boot[14] | boot[15] << 8);
  sim_.Unplug(sound);
  // The MBR, the boot sector and the first FAT sector (which the format wrote non-zero: a
  // dropped write of zeros over zeros changes nothing to find).
  for (const std::uint64_t from : {std::uint64_t{0}, std::uint64_t{32}, fat}) {
    SCOPED_TRACE(from);
    const int disk = Formatted("--drop-writes " + std::to_string(from) + ":3", 1);
    std::string detail;
    EXPECT_EQ(Verify(&detail), engine::kVerifyReadBackFailed);
    EXPECT_NE(detail.find("disk area sector " + std::to_string(from) + ":"), std::string::npos) << detail;
    sim_.Unplug(disk);
  }
}

TEST_F(FinalTest, WritesDroppedOutsideTheImageFailOnlyTheFullMode) {
  // A sector range behind the image that no probe block of this nonce touches.
  const auto ranges = ProbeRanges(kCapacity, kNonce);
  std::uint64_t from = 0, widest = 0;
  for (std::size_t i = 1; i < ranges.size(); ++i) {
    const std::uint64_t gap_start = ranges[i - 1].first + ranges[i - 1].count;
    if (gap_start > kDiskImageSectors && ranges[i].first - gap_start > widest) {
      widest = ranges[i].first - gap_start;
      from = gap_start + widest / 2;
    }
  }
  ASSERT_GT(widest, 16u);
  const std::string drop = "--drop-writes " + std::to_string(from) + ":4";
  for (const std::int32_t mode : {1, 2}) {
    SCOPED_TRACE("MODE " + std::to_string(mode));
    const int disk = Formatted(drop, mode);
    std::string detail;
    const std::int32_t r = Verify(&detail);
    if (mode == 1) {
      EXPECT_EQ(r, engine::kVerifyPassed) << detail;
    } else {
      EXPECT_EQ(r, engine::kVerifyCapacityFailed);
      EXPECT_NE(detail.find("disk area sector " + std::to_string(from) + ":"), std::string::npos) << detail;
    }
    sim_.Unplug(disk);
  }
}

TEST_F(FinalTest, TheCdRomAreaIsReadBackAsWritten) {
  config::StationConfig& c = config::TheStationConfig();
  c.FORMAT_TYPE = 4;
  c.MODE = 1;
  const auto iso = MakeIso(100 * 1024);
  c.ISO_FILE = platform::GbkText(iso.string());
  const int disk = PlugDisk(kGeometry, {.data_blocks = 900, .cd_blocks = 100});
  {
    Window window;
    ASSERT_EQ(RunStage(window), 1);
  }
  ASSERT_GT(FormatWrites[0].End(WrittenArea::kCdRom), 0u);
  // One sector of the CD-ROM area changes behind the station's back.
  ::DeviceHandle own = OwnHandle(disk);
  ASSERT_NE(engine::SetDeviceMode(own, kModeCdRom), 0);
  std::vector<std::uint8_t> sector(512, 0xEE);
  ASSERT_NE(::WriteDisk(own, 17, 1, sector.data(), KESTREL_AREA_DISK), 0);
  ASSERT_NE(engine::SetDeviceMode(own, kModeDisk), 0);
  std::string detail;
  EXPECT_EQ(Verify(&detail), engine::kVerifyReadBackFailed);
  EXPECT_NE(detail.find("CD-ROM area sector 17:"), std::string::npos) << detail;
  // The record goes with the test: a second test finds nothing to read back but the probe.
  EXPECT_EQ(FormatWrites[0].End(WrittenArea::kCdRom), 0u);
}

TEST_F(FinalTest, ModeZeroKeepsNoRecordAndTouchesNothing) {
  const int disk = Formatted("--drop-writes 0:1", 0);
  EXPECT_EQ(FormatWrites[0].End(WrittenArea::kDisk), 0u);
  Window window;
  CVerifyTask task;
  EXPECT_EQ(Verify(window, task), engine::kVerifyPassed);
  EXPECT_TRUE(window.messages.empty());
  sim_.Unplug(disk);
}

}  // namespace
}  // namespace format
