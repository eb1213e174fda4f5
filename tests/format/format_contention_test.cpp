// Sixteen slots formatting at once: FormatMutex lets one slot use the format library at a
// time while the copies onto the devices go on side by side; the library's single image state
// is never shared, and every disk ends with its own clean volume and its own table.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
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
#include "format/info_block.h"
#include "platform/ui_channel.h"

namespace format {
namespace {

// The serial each disk is given, from its simulated name ("sim3" -> "QM7140SN-sim3---").
std::string SerialFor(const std::string& name) {
  std::string serial = "QM7140SN-" + name;
  serial.resize(16, '-');
  return serial;
}

// Runs `each` on every plugged disk through a device list of its own; how many there were.
int ForEachDisk(const std::function<void(::DeviceHandle)>& each) {
  std::array<::DeviceHandle, 30> handles{};
  std::int32_t count = 0;
  ::DiskInit(handles.data(), 30, &count, nullptr);
  for (int j = 0; j < count; ++j) each(handles[static_cast<std::size_t>(j)]);
  ::DiskExit(handles.data(), count);
  return count;
}

TEST(FormatContention, SixteenSlotsFormatAtOnceAndEveryDiskGetsItsOwnCleanVolumeAndTable) {
  engine_test::SimDisks sim;
  const config::StationConfig saved = config::TheStationConfig();
  config::StationConfig& c = config::TheStationConfig();
  c.FORMAT_TYPE = 2;
  c.AUTORUN = 0;
  c.DISK_NAME = platform::GbkText(std::string("SLOTS"));

  constexpr int kSlots = engine::kSlotCount;
  constexpr std::uint32_t kDataBlocks = 100, kSecureBlocks = 12, kPrivateBlocks = 8;
  std::vector<int> numbers;
  for (int k = 0; k < kSlots; ++k) {
    numbers.push_back(sim.Plug("--blocks 128 --block-sectors 256"));
    ASSERT_GT(numbers.back(), 0);
  }
  ASSERT_EQ(ForEachDisk([&](::DeviceHandle h) {
              EXPECT_TRUE(format_test::WriteInfoBlock(
                  h, {.data_blocks = kDataBlocks, .secure_blocks = kSecureBlocks,
                      .private_blocks = kPrivateBlocks, .serial = SerialFor(engine::DeviceName(h))}));
            }),
            kSlots);
  ASSERT_EQ(engine::EnumerateDevices(), kSlots);

  std::atomic<int> finished{0};
  std::vector<std::int32_t> results(kSlots, -1);
  std::vector<std::string> last_text(kSlots);
  platform::QueuedUiChannel channel([&](const platform::UiMessage& m) {
    if (m.id != engine::WM_SLOT_TEXT) return;
    last_text[static_cast<std::size_t>(m.slot)] = m.text.ToUtf8().value_or("");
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

  EXPECT_TRUE(format_test::LockIsFree());
  for (int k = 0; k < kSlots; ++k) {
    EXPECT_EQ(results[static_cast<std::size_t>(k)], 1) << k;
    EXPECT_EQ(last_text[static_cast<std::size_t>(k)], "格式化完成") << k;
    // Each slot read back its own disk's serial.
    const ::DeviceHandle h = engine::DeviceHandle(k);
    ASSERT_NE(h, nullptr) << k;
    EXPECT_EQ(engine::SlotRecords[k].InfoText.bytes(), SerialFor(engine::DeviceName(h))) << k;
  }
  // Every disk's table as the boot disk kind leaves it: areas merged into the data area, the
  // removable type, option flags 20, the CD-ROM flag clear, a true checksum, and the bytes
  // behind the table kept.
  EXPECT_EQ(ForEachDisk([&](::DeviceHandle h) {
              const std::string name = engine::DeviceName(h);
              std::vector<std::uint8_t> t = format_test::ReadTable(h);
              EXPECT_TRUE(HasInfoSignature(t.data())) << name;
              EXPECT_EQ(LoadLe32(t.data() + info::kDataBlocks), kDataBlocks + kSecureBlocks + kPrivateBlocks) << name;
              EXPECT_EQ(LoadLe32(t.data() + info::kSecureBlocks), 0u) << name;
              EXPECT_EQ(LoadLe32(t.data() + info::kPrivateBlocks), 0u) << name;
              EXPECT_EQ(t[info::kDiskType], kRemovableDisk) << name;
              EXPECT_EQ(t[info::kOptionFlags], kMergedOptionFlags) << name;
              EXPECT_EQ(t[info::kCdRomFlag], 0) << name;
              EXPECT_EQ(std::string(t.begin() + info::kSerial, t.begin() + info::kSerial + 16), SerialFor(name))
                  << name;
              std::vector<std::uint8_t> sealed = t;
              SealInfoTable(sealed.data());
              EXPECT_EQ(t[info::kChecksum], sealed[info::kChecksum]) << name;
              bool tail_kept = true;
              for (std::size_t i = 512; i < 1536; ++i)
                tail_kept = tail_kept && t[i] == static_cast<std::uint8_t>(i * 7);
              EXPECT_TRUE(tail_kept) << name;
            }),
            kSlots);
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
