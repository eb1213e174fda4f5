// Every stage that moves whole raw blocks, on disks of several erase-block sizes: a block the
// stages' buffers hold is produced, a larger one is refused with its text before any block of
// the disk is touched.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "config/station_config.h"
#include "engine/erase_task.h"
#include "flash/fact_task.h"
#include "flash/flash_sim.h"
#include "flash/scan_task.h"
#include "kestrel/kestrel.h"

namespace flash {
namespace {

using flash_test::FlashBench;
using flash_test::MessageLog;

constexpr int kSlot = 0;
constexpr std::chrono::milliseconds kNoSettle{0};
// Blocks that carry a marker before the stage runs: the IIR main copy's block and one the
// erase and the scan reach early.
constexpr int kMarkedBlocks[] = {0, 5};

struct StagePath {
  const char* name;
  std::int32_t scan_grade;
  bool patch_and_lcd;
  // Runs the stage for the slot; true when it reports success.
  std::function<bool(FlashBench&)> run;
};

const StagePath kPaths[] = {
    {"erase with the quick scan", 0, false,
     [](FlashBench&) {
       engine::CEraseTask task;
       task.SetSettleTime(kNoSettle);
       return task.Run(kSlot) == engine::kEraseDone;
     }},
    {"erase alone", 1, false,
     [](FlashBench&) {
       engine::CEraseTask task;
       task.SetSettleTime(kNoSettle);
       return task.Run(kSlot) == engine::kEraseDone;
     }},
    {"scan", 2, false,
     [](FlashBench& bench) {
       CScanTask task;
       task.SetSettleTime(kNoSettle);
       task.SetProfilePath(bench.Profile("[KVD40RB_IIR]\r\nVID=1234\r\n"));
       return task.Run(kSlot);
     }},
    {"factory programming", 3, false,
     [](FlashBench& bench) {
       CFactTask task;
       task.SetSettleTime(kNoSettle);
       task.SetProfilePath(bench.Profile("[KVD40RB_IIR]\r\nVID=1234\r\n"));
       return task.Run(kSlot);
     }},
    {"factory programming with patch block and character library", 3, true,
     [](FlashBench& bench) {
       CFactTask task;
       task.SetSettleTime(kNoSettle);
       task.SetProfilePath(bench.Profile("[KVD40RB_IIR]\r\nLCD_DISK=1\r\n"));
       return task.Run(kSlot);
     }},
};

std::vector<std::uint8_t> Marker(std::size_t bytes) {
  std::vector<std::uint8_t> block(bytes, 0xFF);
  for (std::size_t i = 0; i < 64; ++i) block[i] = static_cast<std::uint8_t>(i);
  return block;
}

TEST(BlockSizes, EveryRawBlockPathProducesWhatItsBuffersHoldAndRefusesLargerBlocksUntouched) {
  for (const std::int32_t sectors : {256, 512, 1024}) {
    for (const StagePath& path : kPaths) {
      SCOPED_TRACE(std::string(path.name) + ", blocks of " + std::to_string(sectors) + " sectors");
      FlashBench bench;
      MessageLog log;
      config::StationConfig& c = config::TheStationConfig();
      c.SCAN_GRADE = path.scan_grade;
      if (path.patch_and_lcd) {
        c.LCD_DISK = 1;
        c.PATCH_FILE = platform::GbkText(bench.WriteFile("patch.txt", "I:0x01 T:0x02 C:0x03\xFF"));
      }
      ASSERT_GT(bench.Plug("--blocks 40 --block-sectors " + std::to_string(sectors)), 0);
      ASSERT_EQ(bench.Ready(), 1);
      const std::size_t block_bytes = static_cast<std::size_t>(sectors) * 512;
      const std::vector<std::uint8_t> marker = Marker(block_bytes);
      for (const int b : kMarkedBlocks)
        ASSERT_NE(::WriteBlock(engine::DeviceHandle(kSlot), b, 1, marker.data(), 0), 0);

      const bool produced = path.run(bench);
      const std::vector<std::string> texts = log.Texts(kSlot);
      if (sectors <= 512) {
        EXPECT_TRUE(produced);
        continue;
      }
      EXPECT_FALSE(produced);
      const std::string refusal = "不支持的块大小：" + std::to_string(sectors) + "扇区";
      EXPECT_NE(std::find(texts.begin(), texts.end(), refusal), texts.end())
          << (texts.empty() ? std::string("no text") : texts.back());
      for (const int b : kMarkedBlocks) EXPECT_EQ(FlashBench::Block(kSlot, b), marker) << "block " << b;
    }
  }
}

}  // namespace
}  // namespace flash
