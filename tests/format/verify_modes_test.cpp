// The final test on sound simulated disks in the states a disk comes to it in: with a CD-ROM
// area, left in another device mode than the disk area, and with old data, unlike sector by
// sector, behind the formatted volume. Each passes and is left as it came.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "config/station_config.h"
#include "engine/device_table.h"
#include "engine/stage_set.h"
#include "engine/vendor_commands.h"
#include "format/format_fixture.h"
#include "format/format_rules.h"
#include "format/format_stage_fixture.h"
#include "format/format_task.h"
#include "format/verify_rules.h"
#include "format/verify_task.h"
#include "format/written_sectors.h"

namespace format {
namespace {

constexpr std::uint64_t kDiskSectors = 900 * 128;
constexpr std::uint64_t kNonce = 0x5EED;

class FinalTestOfSoundDisks : public format_test::FormatStage {
 protected:
  // A disk of 1024 blocks of 128 sectors formatted with MODE 1: 900 blocks of disk area and,
  // with `cd`, 100 of CD-ROM area holding a small ISO image.
  int Formatted(bool cd) {
    config::StationConfig& c = config::TheStationConfig();
    c.MODE = 1;
    if (cd) {
      c.FORMAT_TYPE = 4;
      c.ISO_FILE = platform::GbkText(MakeIso(100 * 1024).string());
    }
    const int disk = PlugDisk("--blocks 1024 --block-sectors 128",
                              {.data_blocks = 900, .cd_blocks = cd ? 100u : 0u});
    format_test::Window window;
    EXPECT_EQ(RunStage(window), 1);
    if (cd) {
      EXPECT_GT(FormatWrites[0].End(WrittenArea::kCdRom), 0u);
    }
    return disk;
  }
  std::int32_t Verify(std::string& detail) {
    format_test::Window window;
    CVerifyTask task;
    task.SetNonce(kNonce);
    std::int32_t result = -1;
    window.RunOnWorker([&] { result = task.Run(0); });
    detail = task.DetailText.bytes();
    return result;
  }
  std::uint8_t ModeOf(int disk) {
    std::uint8_t mode = 0;
    EXPECT_NE(engine::GetDeviceMode(OwnHandle(disk), &mode), 0);
    return mode;
  }
};

TEST_F(FinalTestOfSoundDisks, ADiskWithACdRomAreaPassesAndKeepsBothAreas) {
  const int disk = Formatted(true);
  const std::vector<std::uint8_t> cd = ExportCd(disk);
  const std::uint8_t mode = ModeOf(disk);
  std::string detail;
  EXPECT_EQ(Verify(detail), engine::kVerifyPassed) << detail;
  EXPECT_EQ(ModeOf(disk), mode);
  EXPECT_TRUE(ExportCd(disk) == cd);
  std::string fsck;
  EXPECT_EQ(ExportDisk(disk).Fsck(&fsck, kDiskSectors), 0) << fsck;
}

// A disk someone switched to its CD-ROM area before the test is tested in its disk area and
// left in the CD-ROM area.
TEST_F(FinalTestOfSoundDisks, ADiskLeftInTheCdRomAreaIsTestedInTheDiskAreaAndLeftInTheCdRomArea) {
  const int disk = Formatted(true);
  ASSERT_NE(engine::SetDeviceMode(OwnHandle(disk), kModeCdRom), 0);
  std::string detail;
  EXPECT_EQ(Verify(detail), engine::kVerifyPassed) << detail;
  EXPECT_EQ(ModeOf(disk), kModeCdRom);
}

// The run behind the volume that the probe watches holds what an earlier use left, different
// in every sector and longer than one transfer: it reads the same before and after the probe.
TEST_F(FinalTestOfSoundDisks, OldDataInTheWatchedRunIsNoFault) {
  const int disk = Formatted(false);
  const ProbePlan plan = PlanProbe(kDiskSectors, FormatWrites[0].End(WrittenArea::kDisk), kNonce);
  ASSERT_GT(plan.watch.count, std::uint64_t{kChunkSectors}) << "the run fits one transfer";
  std::vector<std::uint8_t> old(kChunkSectors * kSectorBytes);
  ::DeviceHandle own = OwnHandle(disk);
  for (std::uint64_t o = 0; o < plan.watch.count; o += kChunkSectors) {
    const std::uint64_t n = std::min<std::uint64_t>(kChunkSectors, plan.watch.count - o);
    for (std::size_t i = 0; i < old.size(); ++i)
      old[i] = static_cast<std::uint8_t>((o + i / kSectorBytes) * 7 + i);
    ASSERT_NE(::WriteDisk(own, static_cast<std::int32_t>(plan.watch.first + o),
                          static_cast<std::int32_t>(n), old.data(), KESTREL_AREA_DISK),
              0);
  }
  std::string detail;
  EXPECT_EQ(Verify(detail), engine::kVerifyPassed) << detail;
}

}  // namespace
}  // namespace format
