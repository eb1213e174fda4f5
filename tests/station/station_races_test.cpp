// Races between a run and the world around it: disks pulled, put back or replaced while rows
// run or wait, and the device notifications the window then handles.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <string>
#include <vector>

#include "engine/device_table.h"
#include "engine/slot_model.h"
#include "format/format_fixture.h"
#include "format/format_task.h"
#include "kestrel/kestrel.h"
#include "station/station_fixture.h"

namespace station_test {
namespace {

using station::Station;

// Erase, scan and factory programming as scripted (they pass), then the real format stage.
class ScriptedThenRealFormat : public ScriptedStages {
 public:
  std::int32_t RunFormat(int slot) override {
    ScriptedStages::RunFormat(slot);
    format::CFormatTask task;
    task.SetSettleTime(std::chrono::milliseconds(0));
    return task.Run(slot);
  }
};

bool HasBootSignature(const std::array<std::uint8_t, 512>& sector) {
  return sector[510] == 0x55 && sector[511] == 0xAA;
}

class StationRaces : public StationFixture {
 protected:
  // Sector 0 of the disk area of simulated disk `number` as the host sees it now.
  std::array<std::uint8_t, 512> FirstSector(int number) {
    std::array<::DeviceHandle, 30> handles{};
    std::int32_t count = 0;
    ::DiskInit(handles.data(), 30, &count, nullptr);
    std::array<std::uint8_t, 512> sector{};
    for (int j = 0; j < count; ++j) {
      if (engine::DeviceName(handles[static_cast<std::size_t>(j)]) == engine_test::SimDisks::Name(number))
        ::ReadDisk(handles[static_cast<std::size_t>(j)], 0, 1, sector.data(), KESTREL_AREA_DISK);
    }
    ::DiskExit(handles.data(), count);
    return sector;
  }
};

struct ReplugCase {
  int format_type;
  const char* stage_text;  // how the format stage's text for a device that no longer answers ends
};

class ReplugDuringFormatWait : public StationRaces,
                               public ::testing::WithParamInterface<ReplugCase> {};

TEST_P(ReplugDuringFormatWait, CountsNothingAndFailsWithTheStageText) {
  const ReplugCase c = GetParam();
  const int disk = sim_.Plug("--blocks 128 --block-sectors 256");
  ASSERT_GT(disk, 0);
  {
    std::array<::DeviceHandle, 30> handles{};
    std::int32_t count = 0;
    ::DiskInit(handles.data(), 30, &count, nullptr);
    ASSERT_EQ(count, 1);
    ASSERT_TRUE(format_test::WriteInfoBlock(handles[0], {.data_blocks = 120}));
    ::DiskExit(handles.data(), count);
  }
  WriteIni(ValidIni("SCAN_GRADE=3\n[OPERATE]\nFORMAT_TYPE=" + std::to_string(c.format_type) + "\n"));
  ScriptedThenRealFormat stages;
  Station& s = MakeStation(&stages);
  ASSERT_EQ(s.Initialise(), Station::InitResult::kReady);
  const std::int32_t produced_before = engine::ProductionCount.load();

  // Row 1 waits for the format lock to build its image; meanwhile its disk is pulled and a
  // disk is put in its place (the same simulated disk, re-inserted: to the station a fresh
  // disk of that name).
  std::unique_lock held(engine::FormatMutex());
  s.StartAll();
  ASSERT_TRUE(PumpUntil([] { return format::FormatsWaitingForLock() == 1; }));
  ASSERT_TRUE(sim_.Replug(disk));
  s.OnDeviceRemoval();
  s.OnDeviceArrival();
  held.unlock();
  ASSERT_TRUE(WaitUntilReady());

  EXPECT_EQ(engine::ProductionCount.load(), produced_before);
  const std::vector<std::string>& texts = log_.texts[0];
  const auto waited = std::find(texts.begin(), texts.end(), "正在准备格式化所需的数据");
  ASSERT_NE(waited, texts.end());
  const std::vector<std::string> after(waited + 1, texts.end());
  EXPECT_NE(std::find_if(after.begin(), after.end(),
                         [&](const std::string& t) { return t.ends_with(c.stage_text); }),
            after.end())
      << ::testing::PrintToString(after);
  EXPECT_EQ(std::find(after.begin(), after.end(), "格式化完成。"), after.end());
  EXPECT_EQ(std::find(after.begin(), after.end(), "格式化完成"), after.end());
  EXPECT_NE(std::find(after.begin(), after.end(), "格式化失败！"), after.end());
  // The run's disk left during the run: once the run ended its row was freed. The disk put in,
  // new to the station, took a free row when it arrived, and is offered there.
  EXPECT_EQ(Text(0), "");
  EXPECT_FALSE(s.rows().Row(0).info_enabled);
  EXPECT_EQ(Text(1), "闪存数量:1片  闪存容量:128MB ");
  EXPECT_TRUE(s.rows().Row(1).start_enabled);
  EXPECT_FALSE(engine::EntryRan(1));
  EXPECT_FALSE(HasBootSignature(FirstSector(disk))) << "the disk put in was formatted";
}

INSTANTIATE_TEST_SUITE_P(FormatTypes, ReplugDuringFormatWait,
                         ::testing::Values(ReplugCase{0, "--格式化时，写入数据失败！"},
                                           ReplugCase{1, "物理写保护"}, ReplugCase{2, "物理写保护"}));

TEST_F(StationRaces, ARemovalLeavesTheRowsOfTheDisksStillThereReadyToStart) {
  for (int i = 0; i < 3; ++i) ASSERT_GT(sim_.Plug("--blocks 8 --block-sectors 4"), 0);
  const int third = 3;
  WriteIni(ValidIni("SCAN_GRADE=0\n"));
  EraseThenScripted stages;
  Station& s = MakeStation(&stages);
  ASSERT_EQ(s.Initialise(), Station::InitResult::kReady);

  ASSERT_TRUE(sim_.Unplug(third));
  s.OnDeviceRemoval();
  ASSERT_TRUE(s.rows().Row(0).start_enabled);
  ASSERT_TRUE(s.rows().Row(1).start_enabled);
  EXPECT_FALSE(s.rows().Row(2).start_enabled);
  s.StartSlot(0);
  ASSERT_TRUE(WaitUntilReady());
  const std::vector<std::string>& texts = log_.texts[0];
  EXPECT_EQ(std::find(texts.begin(), texts.end(), "无设备"), texts.end()) << ::testing::PrintToString(texts);
  EXPECT_NE(std::find(texts.begin(), texts.end(), "全面擦除成功"), texts.end()) << ::testing::PrintToString(texts);
  EXPECT_EQ(stages.Calls(0), (std::vector<std::string>{"erase", "fact", "format"}));
}

}  // namespace
}  // namespace station_test
