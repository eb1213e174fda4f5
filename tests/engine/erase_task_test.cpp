/*
 * Runs the whole erase stage against simulated disks and checks its result code, its messages and
 * what it leaves in the slot record. The fixture plugs a disk, detects it and pins it to a slot;
 * CEraseTask::Run then works on that slot while a SlotRecorder collects the positions and texts it
 * sends. SCAN_GRADE selects the course: at 0 the blocks are also read back and judged against the
 * ECC limit, and the progress texts carry a bad block count. Settings, slot records and the device
 * table are shared by the whole process, so each test has to start from known values and end its
 * run.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <array>
#include <filesystem>
#include <string>

#include "config/ecc_limit.h"
#include "config/station_config.h"
#include "engine/detection.h"
#include "engine/device_table.h"
#include "engine/erase_task.h"
#include "engine/sim_disks.h"
#include "engine/slot_model.h"
#include "engine/slot_recorder.h"
#include "engine/weak_blocks.h"
#include "kestrel/kestrel.h"

namespace engine {
namespace {

using engine_test::SimDisks;
using engine_test::SlotRecorder;

constexpr int kSlot = 0;

// Plugs one disk, detects it (so its record holds its geometry), pins it for a run.
class EraseStage : public ::testing::Test {
 protected:
  void SetUp() override {
    // A limit, grade or busy flag left behind by an earlier test would change the outcome of this
    // one.
    config::EccLimit.store(config::kStartupEccLimit);
    config::TheStationConfig().SCAN_GRADE = 0;
    for (auto& busy : SlotBusy) busy.store(0);
  }
  void TearDown() override {
    // TearDown runs before the fixture's members are destroyed, so the run ends while the
    // simulator behind the device still exists.
    EndSlotRun(kSlot);
    SlotRecords[kSlot].ReleaseMap();
    config::TheStationConfig().SCAN_GRADE = 0;
  }
  // The disk's number; the slot's device is pinned as the window pins it when it starts a run.
  int PlugAndPin(const std::string& options) {
    const int number = sim_.Plug(options);
    EXPECT_GT(number, 0);
    // The order matters: detection gives the slot its device and puts the geometry in the record,
    // BeginSlotRun pins that device, and AllocateMap, which takes no arguments, relies on the
    // record being filled.
    DetectDevices(rows_);
    BeginSlotRun(kSlot);
    SlotRecords[kSlot].AllocateMap();
    return number;
  }
  // Tests that do not care about the pause pass a settle time of 0 to run faster.
  std::int32_t RunErase(CEraseTask& task, std::chrono::milliseconds settle = kEraseSettleTime,
                        int slot = kSlot) {
    task.SetSettleTime(settle);
    return task.Run(slot);
  }

  SimDisks sim_;
  SlotRows rows_;
};

TEST_F(EraseStage, FourThousandBlocksRunFromZeroToOneHundredPercentAndMarkEveryBlockErased) {
  config::TheStationConfig().SCAN_GRADE = 1;
  PlugAndPin("--blocks 4096 --block-sectors 4");
  SlotRecorder recorder;
  CEraseTask task;
  ASSERT_EQ(RunErase(task), kEraseDone);

  const auto& m = recorder.messages;
  // Three opening messages, a text and a position for each of the 4096 blocks, then at least the
  // closing text.
  ASSERT_GE(m.size(), 3u + 2 * 4096 + 1);
  EXPECT_EQ(m[0].id, WM_SLOT_POS);
  EXPECT_EQ(m[0].value, 0);
  EXPECT_EQ(m[1].id, WM_SLOT_RANGE);
  EXPECT_EQ(m[1].value, 100);
  EXPECT_EQ(m[2].text, "开始擦除");
  const auto texts = recorder.Texts();
  // The start text, one text per block and the success text. Entry n + 1 therefore belongs to
  // block n: texts[2048] is block 2047, and 2049 * 100 / 4096 rounds down to 50.
  ASSERT_EQ(texts.size(), 4096u + 2);
  EXPECT_EQ(texts[1], "已擦除0% ");
  EXPECT_EQ(texts[2048], "已擦除50% ");
  EXPECT_EQ(texts[4096], "已擦除100% ");
  EXPECT_EQ(texts.back(), "全面擦除成功");
  const auto positions = recorder.Positions();
  EXPECT_EQ(positions[1], 0);
  EXPECT_EQ(positions.back(), 100);
  EXPECT_EQ(SlotRecords[kSlot].BadBlockCount.load(), 0);
  for (int b = 0; b < 4096; ++b) ASSERT_EQ(SlotRecords[kSlot].MapEntry(0, b), 1) << b;
}

TEST_F(EraseStage, QuickScanCountsBadBlocksIntoTextsMapPlanesAndZoneSector) {
  // T = 50: the last text shows 102 %. Block 5 has stuck bits; block 7 flips fewer bits than
  // the ECC limit allows, block 8 more.
  PlugAndPin("--blocks 50 --block-sectors 4 --bad 0:5 --weak 0:7:3,0:8:5");
  SlotRecorder recorder;
  CEraseTask task;
  ASSERT_EQ(RunErase(task), kEraseDone);

  const auto texts = recorder.Texts();
  ASSERT_EQ(texts.size(), 52u);
  EXPECT_EQ(texts.front(), "开始擦除");
  EXPECT_EQ(texts[1], "已擦除4% 已扫描了1块 坏块0");
  // Block 5 is bad, but its own text still says 0: the text is sent before the block is judged, so
  // the count goes up in the text of block 6.
  EXPECT_EQ(texts[6], "已擦除14% 已扫描了6块 坏块0");
  EXPECT_EQ(texts[7], "已擦除16% 已扫描了7块 坏块1");
  EXPECT_EQ(texts[10], "已擦除22% 已扫描了10块 坏块2");
  EXPECT_EQ(texts[50], "已擦除102% 已扫描了50块 坏块2");
  EXPECT_EQ(texts.back(), "全面擦除成功");

  EXPECT_EQ(SlotRecords[kSlot].BadBlockCount.load(), 2);
  for (int b = 0; b < 50; ++b) {
    EXPECT_EQ(SlotRecords[kSlot].MapEntry(0, b), (b == 5 || b == 8) ? 0 : 1) << b;
  }
  // Block 5 raised plane 1 to 1; block 8 plane 0 to 1.
  EXPECT_EQ(task.PlaneFigures(), (std::array<std::uint8_t, 4>{1, 1, 0, 0}));
  EXPECT_EQ(task.Zones()[0], 1);
  // The text names block 8, counted from 1, and has just this one line although block 5 is bad
  // too.
  EXPECT_EQ(task.DetailText.ToUtf8(), std::string("9块是坏块\r\n"));

  // The zone sector on the device: one zone per chip (50 blocks in zones of 50).
  std::array<std::uint8_t, 512> sector{};
  ASSERT_NE(::ReadDisk(DeviceHandle(kSlot), kZoneSectorNumber, 1, sector.data(), KESTREL_AREA_HIDDEN), 0);
  EXPECT_EQ(task.ZonesPerFlash, 1);
  // Type 1 adds 2 to byte 0, which holds chip 0's figure 1. Byte 1 belongs to chip 1, which has no
  // bad block, so it is 0 + 1.
  EXPECT_EQ(sector[0], 1 + 2);
  EXPECT_EQ(sector[1], 1);
  for (std::size_t i = 2; i < sector.size(); ++i) ASSERT_EQ(sector[i], 0) << i;
  EXPECT_EQ(sector, task.LastZoneSector());
}

TEST_F(EraseStage, QuickScanJudgesTheEccLimitAndFindsTheWeakBlocksFromOneComparison) {
  PlugAndPin(engine_test::kWeakDiskOptions);
  SlotRecorder recorder;
  // The same disk is erased once per limit. The map is allocated anew each time so that marks made
  // under the previous limit cannot pass for results of this one.
  for (const auto& c : engine_test::WeakDiskCases()) {
    config::EccLimit.store(c.limit);
    SlotRecords[kSlot].AllocateMap();
    CEraseTask task;
    ASSERT_EQ(RunErase(task, std::chrono::milliseconds(0)), kEraseDone) << c.limit;
    EXPECT_EQ(engine_test::BadBlocksOf(SlotRecords[kSlot]), c.bad) << c.limit;
    EXPECT_EQ(engine_test::WeakBlocksOf(SlotRecords[kSlot]), c.weak) << c.limit;
    EXPECT_EQ(SlotRecords[kSlot].BadBlockCount.load(), static_cast<std::int32_t>(c.bad.size())) << c.limit;
  }
}

TEST_F(EraseStage, QuickScanKeepsZoneFiguresPerChipAndZone) {
  PlugAndPin("--chips 2 --blocks 2048 --block-sectors 4 --zone-blocks 1024 --bad 0:5,0:1030,1:9 "
             "--flash-type 3");
  CEraseTask task;
  {
    SlotRecorder recorder;
    ASSERT_EQ(RunErase(task, std::chrono::milliseconds(0)), kEraseDone);
  }
  // n = 5 raises plane 1, n = 1030 plane 2, n = 2048 + 9 plane 1 again.
  EXPECT_EQ(task.PlaneFigures(), (std::array<std::uint8_t, 4>{0, 2, 1, 0}));
  EXPECT_EQ(task.Zones()[0], 1);
  EXPECT_EQ(task.Zones()[1], 1);
  // A zone figure is not a count of the zone's bad blocks. Chip 1 has a single one, but it raised
  // plane 1 from 1 to 2 and the zone takes that plane figure.
  EXPECT_EQ(task.Zones()[4], 2);
  EXPECT_EQ(SlotRecords[kSlot].BadBlockCount.load(), 3);
  EXPECT_EQ(SlotRecords[kSlot].MapEntry(1, 9), 0);
  EXPECT_EQ(SlotRecords[kSlot].MapEntry(1, 10), 1);
  // Flash type 3: a quarter of 2048 / 1024 zones is 0: only the two adjusted bytes.
  std::array<std::uint8_t, 512> sector{};
  ASSERT_NE(::ReadDisk(DeviceHandle(kSlot), kZoneSectorNumber, 1, sector.data(), KESTREL_AREA_HIDDEN), 0);
  EXPECT_EQ(task.ZonesPerFlash, 0);
  // Zones()[0] is 1 as well but is not carried here: with no zones to copy, byte 0 is 0 + 1. A
  // carried figure would have made it 2.
  EXPECT_EQ(sector[0], 1);
  EXPECT_EQ(sector[1], 1);
}

TEST_F(EraseStage, AFailedEraseEndsTheStageWithTheBlockNumber) {
  config::TheStationConfig().SCAN_GRADE = 2;
  PlugAndPin("--blocks 20 --block-sectors 4 --erase-fail 0:3");
  SlotRecorder recorder;
  CEraseTask task;
  ASSERT_EQ(RunErase(task), kEraseFailed);
  EXPECT_EQ(recorder.Texts().back(), "正在擦除第 3 块::擦除失败！！");
  EXPECT_EQ(task.DetailText.ToUtf8(), std::string("正在擦除第 3 块::擦除失败！！\r\n"));
  // Blocks before the failing one stay marked as erased; the failing block keeps 0.
  EXPECT_EQ(SlotRecords[kSlot].MapEntry(0, 2), 1);
  EXPECT_EQ(SlotRecords[kSlot].MapEntry(0, 3), 0);
}

TEST_F(EraseStage, AWriteProtectedDiskIsRefusedBeforeAnyBlockIsTouched) {
  PlugAndPin("--blocks 20 --block-sectors 4 --write-protect");
  SlotRecorder recorder;
  CEraseTask task;
  ASSERT_EQ(RunErase(task), kEraseWriteProtected);
  // A single message means the refusal comes before the position reset, the range and the start
  // text.
  ASSERT_EQ(recorder.messages.size(), 1u);
  EXPECT_EQ(recorder.messages[0].text, "写保护！无法进行擦除.");
}

TEST_F(EraseStage, ASlotWithoutDeviceReportsNoDevice) {
  SlotRecorder recorder;
  CEraseTask task;
  // No disk is plugged in, so slot 7 has no device; the message must still carry the slot that was
  // asked for.
  ASSERT_EQ(task.Run(7), kEraseNoDevice);
  ASSERT_EQ(recorder.messages.size(), 1u);
  EXPECT_EQ(recorder.messages[0].slot, 7);
  EXPECT_EQ(recorder.messages[0].text, "无设备");
}

TEST_F(EraseStage, ADeviceGoneBeforeItsGeometryIsReadIsAFailedEraseAtEveryGrade) {
  for (const std::int32_t grade : {0, 1, 2}) {
    SCOPED_TRACE("grade " + std::to_string(grade));
    config::TheStationConfig().SCAN_GRADE = grade;
    // Releases the pin of the previous pass, so that the new disk and not the unplugged one
    // becomes the slot's device.
    EndSlotRun(kSlot);
    const int number = PlugAndPin("--blocks 10 --block-sectors 4");
    // Pulled after pinning: the slot still has a handle, so the stage gets past the no-device
    // check and fails at block 0.
    ASSERT_TRUE(sim_.Unplug(number));
    SlotRecorder recorder;
    CEraseTask task;
    EXPECT_EQ(RunErase(task, std::chrono::milliseconds(0)), kEraseFailed);
    const auto texts = recorder.Texts();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), "正在擦除第 0 块::擦除失败！！");
    EXPECT_EQ(std::find(texts.begin(), texts.end(), "全面擦除成功"), texts.end());
  }
}

TEST_F(EraseStage, ADiskWhoseStateFileIsCutDuringTheEraseFailsAloneAndTheNextDiskErases) {
  for (const int grade : {0, 1}) {
    SCOPED_TRACE("SCAN_GRADE " + std::to_string(grade));
    config::TheStationConfig().SCAN_GRADE = grade;
    const int cut = sim_.Plug("--blocks 64 --block-sectors 4");
    const int sound = sim_.Plug("--blocks 64 --block-sectors 4");
    ASSERT_GT(cut, 0);
    ASSERT_GT(sound, 0);
    DetectDevices(rows_);
    int cut_slot = -1, sound_slot = -1;
    // The slots are looked up by device name, so the test does not depend on the rows detection
    // chose for the two disks.
    for (int k = 0; k < kSlotCount && DeviceHandle(k) != nullptr; ++k) {
      char name[32] = {};
      ::KestrelDeviceName(DeviceHandle(k), name, sizeof name);
      if (name == SimDisks::Name(cut)) cut_slot = k;
      if (name == SimDisks::Name(sound)) sound_slot = k;
    }
    ASSERT_GE(cut_slot, 0);
    ASSERT_GE(sound_slot, 0);
    for (const int k : {cut_slot, sound_slot}) {
      BeginSlotRun(k);
      SlotRecords[k].AllocateMap();
    }

    SlotRecorder recorder;
    const std::filesystem::path state = sim_.dir() / ("disk-" + std::to_string(cut)) / "state";
    recorder.on_message = [&](const engine_test::SlotMessage& m) {
      // The file is cut from inside the message callback, which places the damage in the middle of
      // the run. With 64 blocks the 50% text belongs to block 30: 32 * 100 / 64 = 50.
      if (m.slot == cut_slot && m.text.rfind("已擦除50%", 0) == 0) std::filesystem::resize_file(state, 100);
    };
    CEraseTask damaged;
    // Only success is ruled out, because the point at which the damage is noticed may differ
    // between the two grades.
    EXPECT_NE(RunErase(damaged, std::chrono::milliseconds(0), cut_slot), kEraseDone);
    CEraseTask next;
    EXPECT_EQ(RunErase(next, std::chrono::milliseconds(0), sound_slot), kEraseDone);
    EXPECT_EQ(recorder.Texts().back(), "全面擦除成功");
    for (const int k : {cut_slot, sound_slot}) {
      EndSlotRun(k);
      SlotRecords[k].ReleaseMap();
    }
    ASSERT_TRUE(sim_.Unplug(sound));
  }
}

TEST_F(EraseStage, ADeviceThatStopsAnsweringEndsTheQuickScanWithResultFourAndNoText) {
  // The device dies after a growing number of commands. Dying between a block's erase and its
  // read-back gives result 4 with the last progress text left standing; dying before an erase
  // gives result 3.
  int fours = 0;
  int previous = -1;
  // Each pass lets the disk live one command longer, which moves its death step by step through
  // detection, erase and read-back.
  for (int after = 1; after <= 40; ++after) {
    SCOPED_TRACE("fail after " + std::to_string(after));
    EndSlotRun(kSlot);
    TakeRunEnd(kSlot);  // as the window does once it sees the run ended
    if (previous > 0) {
      ASSERT_TRUE(sim_.Unplug(previous));
    }
    previous = PlugAndPin("--blocks 10 --block-sectors 4 --fail-after " + std::to_string(after));
    // With a small budget the disk can die during detection, and then there is no device to erase.
    if (DeviceHandle(kSlot) == nullptr) continue;
    SlotRecorder recorder;
    CEraseTask task;
    const std::int32_t result = RunErase(task, std::chrono::milliseconds(0));
    const auto texts = recorder.Texts();
    if (result == kEraseDeviceLost) {
      ++fours;
      ASSERT_FALSE(texts.empty());
      EXPECT_EQ(texts.back().rfind("已擦除", 0), 0u) << texts.back();
      EXPECT_EQ(task.DetailText.ToUtf8(), std::string("与星碟的通信失败！无法进行扫描！"));
      // The last message is the position that follows a block's progress text, so no closing text
      // was sent.
      EXPECT_EQ(recorder.messages.back().id, WM_SLOT_POS);
    } else if (result == kEraseFailed) {
      // Died before an erase, or before the geometry was read.
      EXPECT_EQ(texts.back().rfind("正在擦除第 ", 0), 0u) << texts.back();
    } else {
      // Died after the last block, or never: success only with every block erased and read.
      EXPECT_EQ(result, kEraseDone);
      for (int b = 0; b < 10; ++b) EXPECT_EQ(SlotRecords[kSlot].MapEntry(0, b), 1) << b;
    }
  }
  // Requires that the read-back failure really came up several times; otherwise the checks in that
  // branch could be skipped unnoticed.
  EXPECT_GE(fours, 5);
}

}  // namespace
}  // namespace engine
