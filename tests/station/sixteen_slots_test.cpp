#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "config/station_config.h"
#include "station/station_fixture.h"

namespace station {
namespace {

using station_test::EraseThenScripted;
using station_test::StationFixture;

using SixteenSlots = StationFixture;

TEST_F(SixteenSlots, EraseAtOnceEachOnItsOwnDiskAndAllAreCounted) {
  // Disk k has k bad blocks, so a figure that reaches the wrong slot shows.
  for (int k = 0; k < engine::kSlotCount; ++k) {
    std::string bad;
    for (int b = 0; b < k; ++b) bad += (b ? "," : "") + std::string("0:") + std::to_string(3 * b + 1);
    ASSERT_GT(sim_.Plug("--blocks 128 --block-sectors 4" + (bad.empty() ? "" : " --bad " + bad)), 0);
  }
  WriteIni(ValidIni("SCAN_GRADE=0\n"));
  EraseThenScripted stages;
  Station& s = MakeStation(&stages);
  ASSERT_EQ(s.Initialise(), Station::InitResult::kReady);
  const std::int32_t before = engine::ProductionCount.load();
  s.StartAll();
  // The information dialog may be opened during the runs: it reads the records as they stand.
  ASSERT_TRUE(PumpUntil([&] {
    for (int k = 0; k < engine::kSlotCount; ++k) s.Info(k);
    return engine::AllSlotsReady() && s.MainButtonsEnabled();
  }));
  EXPECT_EQ(engine::ProductionCount.load(), before + engine::kSlotCount);
  for (int k = 0; k < engine::kSlotCount; ++k) {
    SCOPED_TRACE("slot " + std::to_string(k));
    const auto& texts = log_.texts[k];
    EXPECT_NE(std::find(texts.begin(), texts.end(), "开始擦除"), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "已擦除100% 已扫描了128块 坏块" + std::to_string(k)),
              texts.end());
    EXPECT_EQ(texts.back(), "全面擦除成功");
    EXPECT_EQ(engine::SlotRecords[k].BadBlockCount.load(), k);
    EXPECT_EQ(stages.Calls(k), (std::vector<std::string>{"erase", "fact", "format"}));
  }
}

}  // namespace
}  // namespace station
