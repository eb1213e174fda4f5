/*
 * Runs programming and scanning on sixteen simulated devices at once, one thread to a slot, to
 * show that the slots do not disturb each other. RunAll starts the workers and handles their
 * messages on the calling thread; the tests then compare each slot's results, texts and flash. The
 * serial counter is shared by all slots, while bad block records belong to one slot each.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "config/station_config.h"
#include "flash/fact_task.h"
#include "flash/flash_sim.h"
#include "flash/iir_table.h"
#include "flash/scan_task.h"

namespace flash {
namespace {

using flash_test::FlashBench;
using flash_test::MessageLog;

// Runs `stage` for slots 0 .. n - 1 on n threads while this thread handles their messages.
template <typename Stage>
std::vector<int> RunAll(int n, MessageLog& log, Stage stage) {
  // Sized before the threads start and never resized, so each worker can write its own element
  // without a lock. Elements are int because vector<bool> packs neighbours into shared storage.
  std::vector<int> results(static_cast<std::size_t>(n), -1);
  std::atomic<int> done{0};
  std::vector<std::thread> workers;
  for (int k = 0; k < n; ++k) {
    // k is captured by value, as the loop changes it while the threads run.
    workers.emplace_back([&, k] {
      results[static_cast<std::size_t>(k)] = stage(k) ? 1 : 0;
      // Counted before the wake-up, so that the woken loop sees the new value and can stop.
      done.fetch_add(1);
      log.channel().Wake();
    });
  }
  while (done.load() < n) log.channel().PumpFor(std::chrono::milliseconds(50));
  for (auto& w : workers) w.join();
  // Picks up messages still queued when the loop saw the last worker finish.
  log.channel().Pump();
  return results;
}

TEST(SixteenSlots, ProgrammingAtOnceInTheIncrementingModeDrawsSixteenDifferentSerials) {
  FlashBench bench;
  MessageLog log;
  auto& c = config::TheStationConfig();
  c.SERIALOPNO = kSerialIncrementing;
  c.PREFIXNO = platform::GbkText(std::string("QM"));
  c.STARENO = platform::GbkText(std::string("00000100"));
  for (int k = 0; k < 16; ++k) ASSERT_GT(bench.Plug("--blocks 64 --block-sectors 4"), 0);
  ASSERT_EQ(bench.Ready(), 16);
  const std::string profile = bench.Profile("[KVD40RB_IIR]\r\nVID=1234\r\n");
  const auto results = RunAll(16, log, [&](int k) {
    CFactTask task;
    task.SetSettleTime(std::chrono::milliseconds(0));
    task.SetProfilePath(profile);
    return task.Run(k);
  });
  std::set<std::string> serials;
  for (int k = 0; k < 16; ++k) {
    EXPECT_EQ(results[static_cast<std::size_t>(k)], 1) << k;
    EXPECT_EQ(log.Texts(k).back(), "KX_FACT成功！") << k;
    const auto block = FlashBench::Block(k, 0);
    ASSERT_GE(block.size(), 123u) << k;
    // The 8 serial characters start at byte 115, behind the prefix. A number drawn twice would
    // leave the set with fewer than 16 entries.
    serials.insert(std::string(block.begin() + 115, block.begin() + 123));
  }
  EXPECT_EQ(serials.size(), 16u);
  EXPECT_EQ(*serials.begin(), "00000100");
  // Serials count in hexadecimal: sixteen numbers from 100 end at 10F. The set is sorted, so its
  // ends are the lowest and highest.
  EXPECT_EQ(*serials.rbegin(), "0000010F");
  EXPECT_EQ(SerialCounter.load(), 16);
}

TEST(SixteenSlots, SixteenScansAtOnceEachFindTheirOwnBadBlocks) {
  FlashBench bench;
  MessageLog log;
  config::TheStationConfig().SCAN_GRADE = 2;
  for (int k = 0; k < 16; ++k)
    ASSERT_GT(bench.Plug("--blocks 32 --block-sectors 4 --bad 0:" + std::to_string(k) + ",0:31"), 0);
  ASSERT_EQ(bench.Ready(), 16);
  const std::string profile = bench.Profile("");
  const auto results = RunAll(16, log, [&](int k) {
    CScanTask task;
    task.SetSettleTime(std::chrono::milliseconds(0));
    task.SetProfilePath(profile);
    return task.Run(k);
  });
  for (int k = 0; k < 16; ++k) {
    EXPECT_EQ(results[static_cast<std::size_t>(k)], 1) << k;
    // Bad block k differs from slot to slot and block 31 is common to all. As k stays below 16,
    // each disk has exactly two, and the map entry shows that they were recorded under the right
    // slot.
    EXPECT_EQ(engine::SlotRecords[k].BadBlockCount.load(), 2) << k;
    EXPECT_EQ(engine::SlotRecords[k].MapEntry(0, k), 0) << k;
    EXPECT_EQ(log.Texts(k).back(), "扫描完成 坏块数：2") << k;
  }
}

}  // namespace
}  // namespace flash
