/*
 * Runs factory programming, then the scan with its programming option on, against one simulated
 * 2048-block disk, and checks that both give up at the step that writes the IIR table. The two
 * stages share the bench and the station settings.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flash/fact_task.h"
#include "flash/flash_sim.h"
#include "flash/scan_task.h"

namespace flash {
namespace {

using flash_test::FlashBench;
using flash_test::MessageLog;

// This test program carries no data: the encryption data block is missing.
TEST(NoCarriedData, BothBuildsFailWithoutTheEncryptionDataAndWriteNoBackup) {
  FlashBench bench;
  MessageLog log;
  ASSERT_GT(bench.Plug("--blocks 2048 --block-sectors 8"), 0);
  ASSERT_EQ(bench.Ready(), 1);
  CFactTask fact;
  fact.SetSettleTime(std::chrono::milliseconds(0));
  fact.SetProfilePath(bench.Profile(""));
  EXPECT_FALSE(fact.Run(0));
  EXPECT_EQ(log.Texts(0), (std::vector<std::string>{"正在准备FACT", "开始写入IIR表", "KX_FACT失败！"}));
  // Looked at before the scan starts, because the scan's own patterns and erases would change
  // these blocks.
  EXPECT_TRUE(FlashBench::Erased(FlashBench::Block(0, 1000)));
  EXPECT_TRUE(FlashBench::Erased(FlashBench::Block(0, 0)));

  config::TheStationConfig().SCAN_GRADE = 1;
  config::TheStationConfig().KX_FACT_OPERATE = 1;
  MessageLog scan_log;
  CScanTask scan;
  scan.SetSettleTime(std::chrono::milliseconds(0));
  scan.SetProfilePath(bench.Profile(""));
  EXPECT_FALSE(scan.Run(0));
  const auto texts = scan_log.Texts(0);
  ASSERT_GE(texts.size(), 2u);
  // Only the last two texts are compared, since progress texts come before them.
  EXPECT_EQ(texts[texts.size() - 2], "开始写入IIR表");
  EXPECT_EQ(texts.back(), "KXSCAN中的写IIR表出错。");
}

}  // namespace
}  // namespace flash
