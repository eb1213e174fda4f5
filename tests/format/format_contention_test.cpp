// Sixteen slots formatting at once: FormatMutex lets one format at a time, the format
// library's single image state is never shared, and every disk ends with its own clean volume.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "config/station_config.h"
#include "engine/device_table.h"
#include "engine/sim_disks.h"
#include "engine/slot_messages.h"
#include "engine/slot_model.h"
#include "format/format_fixture.h"
#include "format/format_task.h"
#include "platform/ui_channel.h"

namespace format {
namespace {

TEST(FormatContention, SixteenSlotsFormatOneAfterAnotherAndEveryDiskGetsItsOwnCleanVolume) {
  engine_test::SimDisks sim;
  const config::StationConfig saved = config::TheStationConfig();
  config::StationConfig& c = config::TheStationConfig();
  c.FORMAT_TYPE = 2;
  c.AUTORUN = 0;
  c.DISK_NAME = platform::GbkText(std::string("SLOTS"));

  constexpr int kSlots = engine::kSlotCount;
  std::vector<int> numbers;
  for (int k = 0; k < kSlots; ++k) {
    numbers.push_back(sim.Plug("--blocks 128 --block-sectors 256"));
    ASSERT_GT(numbers.back(), 0);
  }
  {
    std::array<::DeviceHandle, 30> handles{};
    std::int32_t count = 0;
    ::DiskInit(handles.data(), 30, &count, nullptr);
    ASSERT_EQ(count, kSlots);
    for (int j = 0; j < count; ++j)
      ASSERT_TRUE(format_test::WriteInfoBlock(handles[static_cast<std::size_t>(j)], {.data_blocks = 120}));
    ::DiskExit(handles.data(), count);
  }
  ASSERT_EQ(engine::EnumerateDevices(), kSlots);

  std::atomic<int> finished{0};
  std::atomic<int> inside{0};
  std::atomic<int> most_inside{0};
  std::vector<std::int32_t> results(kSlots, -1);
  std::vector<std::string> last_text(kSlots);
  platform::QueuedUiChannel channel([&](const platform::UiMessage& m) {
    const std::string text = m.text.ToUtf8().value_or("");
    // From "格式化0%" to "格式化97%" (the first and last progress texts) a slot is inside its
    // copy, under the lock.
    if (m.id == engine::WM_SLOT_TEXT && text == "格式化0%") {
      const int now = inside.fetch_add(1) + 1;
      int seen = most_inside.load();
      while (now > seen && !most_inside.compare_exchange_weak(seen, now)) {
      }
    }
    if (m.id == engine::WM_SLOT_TEXT && text == "格式化97%") inside.fetch_sub(1);
    if (m.id == engine::WM_SLOT_TEXT) last_text[static_cast<std::size_t>(m.slot)] = text;
  });
  engine::SetSlotChannel(&channel);
  std::vector<std::thread> workers;
  for (int k = 0; k < kSlots; ++k) {
    workers.emplace_back([&, k] {
      CFormatTask task;
      task.SetSettleTime(std::chrono::milliseconds(0));
      results[static_cast<std::size_t>(k)] = task.Run(k);
      finished.fetch_add(1);
      channel.Wake();
    });
  }
  while (finished.load() < kSlots) channel.PumpFor(std::chrono::milliseconds(50));
  for (auto& w : workers) w.join();
  channel.Pump();
  engine::SetSlotChannel(nullptr);

  EXPECT_EQ(most_inside.load(), 1);
  for (int k = 0; k < kSlots; ++k) {
    EXPECT_EQ(results[static_cast<std::size_t>(k)], 1) << k;
    EXPECT_EQ(last_text[static_cast<std::size_t>(k)], "格式化完成") << k;
  }
  EXPECT_TRUE(format_test::LockIsFree());
  engine::ResetDeviceTable();

  for (int n : numbers) {
    const auto file = sim.dir() / ("export-" + std::to_string(n) + ".img");
    ASSERT_TRUE(format_test::Export(sim, n, "disk", file));
    format_test::DiskImage image(file);
    std::string fsck;
    EXPECT_EQ(image.Fsck(&fsck), 0) << n << fsck;
    EXPECT_EQ(image.Label(), "SLOTS") << n;
    EXPECT_FALSE(image.File("COMMAND.COM").empty()) << n;
    std::filesystem::remove(file);
  }
  config::TheStationConfig() = saved;
}

}  // namespace
}  // namespace format
