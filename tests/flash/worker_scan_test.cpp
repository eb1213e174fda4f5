// The flash stages inside the station's own worker sequence.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "config/station_config.h"
#include "flash/flash_sim.h"
#include "station/production_stages.h"
#include "station/production_worker.h"

namespace flash {
namespace {

using flash_test::FlashBench;
using flash_test::MessageLog;

TEST(WorkerScan, ADeviceUnpluggedMidScanEndsTheRunWithTheComparisonTextThenScanFailed) {
  FlashBench bench;
  MessageLog log;
  config::TheStationConfig().SCAN_GRADE = 2;
  const int disk = bench.Plug("--blocks 64 --block-sectors 4");
  ASSERT_GT(disk, 0);
  ASSERT_EQ(bench.Ready(), 1);
  // Stays at -1 until the scan announces itself, so that texts from earlier stages are not
  // counted. The start text counts as the first and the disk is unplugged at the twentieth, in the
  // middle of the 64 blocks.
  int scan_texts = -1;
  log.OnMessage([&](const platform::UiMessage& m) {
    if (m.id != engine::WM_SLOT_TEXT) return;
    if (m.text == QM_GBK("KXSCAN开始运行.")) scan_texts = 0;
    if (scan_texts >= 0 && ++scan_texts == 20) bench.Unplug(disk);
  });
  station::CProductionStages stages;
  // The worker returns 0 although the scan failed; the failure shows in the last text, and the
  // slot must no longer be busy.
  EXPECT_EQ(station::ProductionWorker(0, stages), 0);
  const auto texts = log.Texts(0);
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ(texts[texts.size() - 2], "块比对时候出现异常");
  EXPECT_EQ(texts.back(), "扫描失败！");
  EXPECT_EQ(engine::SlotBusy[0].load(), 0);
}

TEST(WorkerScan, GradeTwoRunsEraseScanAndFactoryProgrammingInOrder) {
  FlashBench bench;
  MessageLog log;
  config::TheStationConfig().SCAN_GRADE = 2;
  ASSERT_GT(bench.Plug("--blocks 64 --block-sectors 4 --bad 0:5"), 0);
  ASSERT_EQ(bench.Ready(), 1);
  station::CProductionStages stages;
  station::ProductionWorker(0, stages);
  const auto texts = log.Texts(0);
  // A text that was not sent gets the position texts.size(), past all others. The left side of a
  // comparison must therefore have been sent, and the last check makes sure of this for the
  // success text.
  auto at = [&](const std::string& t) { return std::find(texts.begin(), texts.end(), t) - texts.begin(); };
  EXPECT_LT(at("全面擦除成功"), at("KXSCAN开始运行."));
  EXPECT_LT(at("扫描完成 坏块数：1"), at("正在准备FACT"));
  EXPECT_LT(at("正在准备FACT"), at("KX_FACT成功！"));
  EXPECT_LT(at("KX_FACT成功！"), static_cast<std::ptrdiff_t>(texts.size()));
}

}  // namespace
}  // namespace flash
