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
#include "format/fake_disks.h"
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

// A model of what the probe of `plan` meets on a disk that wraps at `wrap` (it stores
// sector s at s mod wrap), by the three comparisons the final test makes once every stamp is
// written.
struct Meeting {
  bool watch = false;   // a stamp lands where a watched sector is stored (no cache hides it)
  bool image = false;   // a stamp lands on a sector of the formatted image
  bool stamps = false;  // two stamps land on one place
};
Meeting Meet(const ProbePlan& plan, std::uint64_t formatted_end, std::uint64_t wrap) {
  Meeting m;
  const std::uint64_t w0 = plan.watch.first % wrap, wl = plan.watch.count;
  std::vector<std::uint64_t> places;
  for (const SectorRange& r : plan.blocks) {
    for (std::uint64_t b = r.first; b < r.first + r.count; ++b) {
      const std::uint64_t place = b % wrap;
      if (wl >= wrap || (place + wrap - w0) % wrap < wl) m.watch = true;
      if (place != b && place < formatted_end) m.image = true;
      places.push_back(place);
    }
  }
  std::sort(places.begin(), places.end());
  m.stamps = std::adjacent_find(places.begin(), places.end()) != places.end();
  return m;
}

// The plan's shape: the watched run right behind the image, blocks behind it and apart, never
// more than the stride between two stamped sectors, the last one ending at the capacity.
void ExpectShape(const ProbePlan& plan, std::uint64_t capacity, std::uint64_t formatted_end) {
  ASSERT_FALSE(plan.blocks.empty());
  EXPECT_EQ(plan.watch.first, formatted_end);
  EXPECT_EQ(plan.watch.count, plan.stride);
  EXPECT_GT(plan.blocks.front().first, plan.watch.first + plan.watch.count - 1);
  EXPECT_EQ(plan.blocks.back().first + plan.blocks.back().count, capacity);
  for (std::size_t i = 1; i < plan.blocks.size(); ++i) {
    const std::uint64_t previous_last = plan.blocks[i - 1].first + plan.blocks[i - 1].count - 1;
    EXPECT_GT(plan.blocks[i].first, previous_last + 1) << "sorted and apart";
    EXPECT_LE(plan.blocks[i].first - previous_last, plan.stride) << "block " << i;
  }
}

// Whether the model finds the wrap as the final test's proof says: through the watched run
// up to the capacity less the image and one sector, through the image above.
void ExpectFound(const ProbePlan& plan, std::uint64_t capacity, std::uint64_t formatted_end, std::uint64_t wrap) {
  const Meeting m = Meet(plan, formatted_end, wrap);
  if (wrap <= capacity - 1 - formatted_end) {
    EXPECT_TRUE(m.watch) << "wrap at " << wrap << " of " << capacity;
  } else {
    EXPECT_TRUE(m.image) << "wrap at " << wrap << " of " << capacity;
  }
}

TEST(VerifyRules, TheProbeFindsEveryWrapOfSmallDisks) {
  const struct {
    std::uint64_t capacity, formatted_end;
  } disks[] = {{4096, 100}, {128'000, 6400}, {20'000, 6400}, {6400 + 40, 6400}, {6400 + 16, 6400}};
  for (const auto& d : disks) {
    SCOPED_TRACE(std::to_string(d.capacity) + " sectors formatted to " + std::to_string(d.formatted_end));
    for (const std::uint64_t seed : {1u, 77u}) {
      const ProbePlan plan = PlanProbe(d.capacity, d.formatted_end, seed);
      ExpectShape(plan, d.capacity, d.formatted_end);
      for (std::uint64_t wrap = 1; wrap < d.capacity; ++wrap) {
        ExpectFound(plan, d.capacity, d.formatted_end, wrap);
        if (HasFailure()) return;
      }
      // A sound disk maps nothing onto anything.
      const Meeting sound = Meet(plan, d.formatted_end, d.capacity);
      EXPECT_FALSE(sound.watch || sound.image || sound.stamps);
    }
  }
}

TEST(VerifyRules, TheProbeFindsRandomWrapsOfLargeDisksAndStaysSmall) {
  const struct {
    std::uint64_t capacity;
    std::uint64_t most_stamped, most_watched;  // sectors
  } disks[] = {{2'097'152 - 4096, 2200, 8192}, {7'812'500, 4300, 16'384}, {8'388'608, 4300, 16'384}};
  std::uint64_t state = 0x243F6A8885A308D3ull;
  auto next = [&] {
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    return state;
  };
  for (const auto& d : disks) {
    SCOPED_TRACE(d.capacity);
    const std::uint64_t formatted_end = 6400;
    const ProbePlan plan = PlanProbe(d.capacity, formatted_end, d.capacity);
    ExpectShape(plan, d.capacity, formatted_end);
    std::uint64_t stamped = 0;
    for (const SectorRange& r : plan.blocks) stamped += r.count;
    EXPECT_LE(stamped, d.most_stamped);
    EXPECT_LE(plan.watch.count, d.most_watched);
    // Uniform over the whole capacity, and the ends: the image's end, the capacity less one
    // block, less one sector, and the boundary between the watched run's and the image's part.
    std::vector<std::uint64_t> wraps = {formatted_end, d.capacity - kProbeBlockSectors, d.capacity - 1,
                                        d.capacity - 1 - formatted_end, d.capacity - formatted_end,
                                        plan.watch.count, plan.watch.count + 1};
    for (int i = 0; i < 3000; ++i) wraps.push_back(formatted_end + next() % (d.capacity - formatted_end));
    for (const std::uint64_t wrap : wraps) {
      ExpectFound(plan, d.capacity, formatted_end, wrap);
      if (HasFailure()) return;
    }
    const Meeting sound = Meet(plan, formatted_end, d.capacity);
    EXPECT_FALSE(sound.watch || sound.image || sound.stamps);
    // A band of dropped writes of twice the stride anywhere behind the image holds a stamp.
    for (int i = 0; i < 1000; ++i) {
      const std::uint64_t width = 2 * plan.stride;
      const std::uint64_t from = formatted_end + next() % (d.capacity - formatted_end - width + 1);
      EXPECT_TRUE(std::any_of(plan.blocks.begin(), plan.blocks.end(), [&](const SectorRange& r) {
        return r.first < from + width && from < r.first + r.count;
      })) << "band from " << from;
    }
  }
  EXPECT_NE(PlanProbe(2'094'080, 6400, 1), PlanProbe(2'094'080, 6400, 2)) << "the grid's phase follows the seed";
  EXPECT_EQ(PlanProbe(6405, 6400, 1).blocks, (std::vector<SectorRange>{{6400, 5}}));
  EXPECT_TRUE(PlanProbe(6400, 6400, 1).blocks.empty());
}

TEST(VerifyRules, AStampReadBackTellsWhereItWasWritten) {
  StampKey key;
  key.nonce = 7;
  std::vector<std::uint8_t> data(2 * 512);
  StampSectors(data, 5000, key);
  EXPECT_EQ(StampedSector(data.data() + 512, key), 5001u);
  StampKey other = key;
  other.nonce = 8;
  EXPECT_EQ(StampedSector(data.data(), other), std::nullopt) << "another run's stamp";
  data[100] ^= 1;
  EXPECT_EQ(StampedSector(data.data(), key), std::nullopt) << "a damaged stamp";
  EXPECT_EQ(StampedSector(std::vector<std::uint8_t>(512).data(), key), std::nullopt);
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

TEST_F(FinalTest, WritesDroppedBetweenTheProbesBlocksFailOnlyTheFullMode) {
  // A few sectors between two blocks of this nonce's probe, behind the watched run.
  const int sound = Formatted("", 1);
  const std::uint64_t formatted_end = FormatWrites[0].End(WrittenArea::kDisk);
  sim_.Unplug(sound);
  const ProbePlan plan = PlanProbe(kCapacity, formatted_end, kNonce);
  ASSERT_GE(plan.blocks.size(), 3u);
  const std::uint64_t from = plan.blocks[1].first + plan.blocks[1].count + 8;
  ASSERT_LT(from + 4, plan.blocks[2].first);
  const std::string drop = "--drop-writes " + std::to_string(from) + ":4";
  for (const std::int32_t mode : {1, 2}) {
    SCOPED_TRACE("MODE " + std::to_string(mode));
    const int disk = Formatted(drop, mode);
    ASSERT_EQ(FormatWrites[0].End(WrittenArea::kDisk), formatted_end);
    std::string detail;
    const std::int32_t r = Verify(&detail);
    if (mode == 1) {
      EXPECT_EQ(r, engine::kVerifyPassed) << detail;
    } else {
      EXPECT_EQ(r, engine::kVerifyCapacityFailed);
      EXPECT_NE(detail.find("disk area sector " + std::to_string(from) + ":"), std::string::npos) << detail;
      // The volume went back after the whole disk's pass.
      DiskImage volume = ExportDisk(disk);
      std::string fsck;
      EXPECT_EQ(volume.Fsck(&fsck, kCapacity), 0) << fsck;
    }
    sim_.Unplug(disk);
  }
}

// Fake disks as they are sold: each fails the quick mode on the capacity, and the disk keeps
// its volume where the flash holds it.
TEST_F(FinalTest, EveryKindOfFakeDiskFailsTheQuickMode) {
  std::vector<format_test::FakeDisk> fakes = format_test::FakeDisks(kCapacity, 128);
  fakes.push_back({"wrap at the capacity less a probe block",
                   "--wrap-at " + std::to_string(kCapacity - kProbeBlockSectors)});
  for (const auto& fake : fakes) {
    SCOPED_TRACE(fake.kind);
    const int disk = Formatted(fake.faults, 1);
    std::string detail;
    EXPECT_EQ(Verify(&detail), engine::kVerifyCapacityFailed) << detail;
    EXPECT_NE(detail.find("disk area sector "), std::string::npos) << detail;
    sim_.Unplug(disk);
  }
}

TEST_F(FinalTest, AWrapFoundInTheWatchedRunOrTheImageNamesTheStampFound) {
  // 0.7 of the capacity: the stamp of sector 0.7 C + a lands on the watched sector a.
  const std::uint64_t wrap = kCapacity * 7 / 10;
  int disk = Formatted("--wrap-at " + std::to_string(wrap), 1);
  std::string detail;
  EXPECT_EQ(Verify(&detail), engine::kVerifyCapacityFailed);
  EXPECT_NE(detail.find("holds the probe's stamp of sector "), std::string::npos) << detail;
  EXPECT_NE(detail.find("(the disk wraps at " + std::to_string(wrap) + " sectors"), std::string::npos) << detail;
  sim_.Unplug(disk);
  // The capacity less a probe block: the last block's stamps land on the MBR.
  disk = Formatted("--wrap-at " + std::to_string(kCapacity - kProbeBlockSectors), 1);
  EXPECT_EQ(Verify(&detail), engine::kVerifyCapacityFailed);
  EXPECT_NE(detail.find("disk area sector 0: holds the probe's stamp of sector " +
                        std::to_string(kCapacity - kProbeBlockSectors)),
            std::string::npos)
      << detail;
}

TEST_F(FinalTest, ASoundDiskLeftByTheQuickModeIsTheDiskModeZeroLeaves) {
  // The same information block (and so the same serial) on both, one tested and one not.
  const int plain = Formatted("", 0);
  const std::vector<std::uint8_t> untested = DiskBytes(plain);
  sim_.Unplug(plain);
  const int tested = Formatted("", 1);
  std::string detail;
  ASSERT_EQ(Verify(&detail), engine::kVerifyPassed) << detail;
  const std::vector<std::uint8_t> after = DiskBytes(tested);
  ASSERT_EQ(after.size(), untested.size());
  EXPECT_TRUE(after == untested);
  // A write cache in front of sound flash is a sound disk.
  sim_.Unplug(tested);
  const int cached = Formatted("--write-cache 8388608", 1);
  ASSERT_EQ(Verify(&detail), engine::kVerifyPassed) << detail;
  EXPECT_TRUE(DiskBytes(cached) == untested);
}

// The final test whose disk's write-protect switch goes on once the probe's checks are done,
// so that writing the probe's blocks back fails.
class SwitchedBeforeRestore : public CVerifyTask {
 public:
  SwitchedBeforeRestore(engine_test::SimDisks& sim, int disk) : sim_(sim), disk_(disk) {}
  bool switched = false;

 protected:
  void BeforeRestore() override { switched = sim_.SetWriteProtect(disk_, true); }

 private:
  engine_test::SimDisks& sim_;
  int disk_;
};

TEST_F(FinalTest, ProbeBlocksThatCannotBeWrittenBackFailTheDisk) {
  const int disk = Formatted("", 1);
  Window window;
  SwitchedBeforeRestore task(sim_, disk);
  task.SetNonce(kNonce);
  EXPECT_EQ(Verify(window, task), engine::kVerifyCapacityFailed) << task.DetailText.bytes();
  ASSERT_TRUE(task.switched);
  // The write that fails, or else the read that finds the stamps still there, is named.
  EXPECT_NE(task.DetailText.bytes().find("restore"), std::string::npos) << task.DetailText.bytes();
  EXPECT_NE(window.Texts().back(), "校验完成。");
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
