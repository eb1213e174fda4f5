/*
 * Runs DetectDevices against simulated disks and checks what each slot row shows, which buttons it
 * offers and what SlotRecords and the device table hold. Disks are plugged with option strings
 * that set their geometry, flash id or a fault. Slot flags, records and the pending flash
 * descriptor are global, so the fixture resets the flags and the descriptor around the tests.
 * Tests with a running slot imitate the worker: BeginSlotRun and SlotBusy start a run, then
 * clearing SlotBusy, EndSlotRun and TakeRunEnd finish it.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "engine/detection.h"
#include "engine/device_table.h"
#include "engine/flash_descriptor.h"
#include "engine/sim_disks.h"
#include "engine/slot_model.h"
#include "engine/slot_rows.h"
#include "engine/vendor_commands.h"

namespace engine {
namespace {

using engine_test::SimDisks;

// Every text a row was given, in order.
class TextLog : public SlotRows::Listener {
 public:
  // Registers itself for as long as it lives and detaches in the destructor, so the rows must
  // outlive the log.
  explicit TextLog(SlotRows& rows) : rows_(rows) { rows.SetListener(this); }
  ~TextLog() override { rows_.SetListener(nullptr); }
  void RowChanged(int slot, SlotRows::Change change) override {
    // The change carries no text, so the row is read during the call, before a later text replaces
    // it.
    if (change == SlotRows::Change::kText) texts[static_cast<std::size_t>(slot)].push_back(Utf8(rows_.Row(slot).text));
  }
  // Text that cannot be converted turns into a visible marker, which then fails the comparison.
  static std::string Utf8(const platform::GbkText& t) { return t.ToUtf8().value_or("<not GBK>"); }
  std::vector<std::string> texts[kSlotCount];

 private:
  SlotRows& rows_;
};

class Detection : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every slot has its worker waiting, as after the window's initialisation.
    for (int k = 0; k < kSlotCount; ++k) {
      SlotBusy[k].store(0);
      WorkerCreated[k].store(1);
      WorkerFailed[k].store(0);
    }
    // Drops a descriptor left by an earlier test, so FlashDescriptorPending reports on this test's
    // detection.
    ResetFlashDescriptor();
  }
  void TearDown() override {
    for (int k = 0; k < kSlotCount; ++k) {
      SlotBusy[k].store(0);
      WorkerCreated[k].store(0);
    }
  }
  std::string Text(int k) const { return TextLog::Utf8(rows_.Row(k).text); }
  std::string Caption(int k) const { return TextLog::Utf8(rows_.Row(k).caption); }

  SimDisks sim_;
  SlotRows rows_;
};

TEST_F(Detection, AConfiguredDiskIsShownWithItsChipsCapacityAndName) {
  const int a = sim_.Plug("--chips 2 --blocks 1024 --block-sectors 256 --bad 0:4,1:8 --zone-blocks 512");
  TextLog log(rows_);
  DetectDevices(rows_);

  EXPECT_EQ(log.texts[0], (std::vector<std::string>{"准备就绪", "闪存数量:2片  闪存容量:256MB "}));
  EXPECT_TRUE(rows_.Row(0).start_enabled);
  EXPECT_TRUE(rows_.Row(0).info_enabled);
  EXPECT_EQ(Caption(0), SimDisks::Name(a));
  const SlotRecord& r = SlotRecords[0];
  EXPECT_EQ(r.FlashCount.load(), 2);
  EXPECT_EQ(r.BlocksPerFlash.load(), 1024);
  EXPECT_EQ(r.BlockSectors.load(), 256);
  EXPECT_EQ(r.ZoneBlocks.load(), 512);
  // Two chips of 1024 blocks give 2048, less the two bad blocks.
  EXPECT_EQ(r.UsableBlocks.load(), 2046);
  EXPECT_EQ(r.BadBlockCount.load(), 2);
  EXPECT_EQ(r.FlashType.load(), 1);
  EXPECT_FALSE(FlashDescriptorPending()) << "a configured controller needs no descriptor";
  for (int k = 1; k < kSlotCount; ++k) {
    EXPECT_EQ(Text(k), "") << k;
    EXPECT_EQ(Caption(k), "...") << k;
    EXPECT_FALSE(rows_.Row(k).start_enabled) << k;
    EXPECT_FALSE(rows_.Row(k).info_enabled) << k;
  }
}

TEST_F(Detection, AnUnconfiguredControllerGetsTheMatchingDescriptorAndIsShown) {
  sim_.Plug("--blocks 64 --block-sectors 4 --flash-id 'EC D5 55 25 EC D5 55 25'");
  DetectDevices(rows_);
  ASSERT_TRUE(FlashDescriptorPending());
  FlashDescriptorBytes expected = {0x01, 0x04, 0x02, 0x00, 0x20, 0x00, 0x00,
                                   0x80, 0x00, 0x04, 0x05, 0x00, 0x00};
  EXPECT_EQ(FlashDescriptor(), expected) << "entry 9 with byte 2 = 2";
  EXPECT_EQ(Text(0), "闪存数量:1片  闪存容量:128MB ");
  EXPECT_TRUE(rows_.Row(0).start_enabled);
  // Once the descriptor has been accepted, the controller answers with the configured reply
  // instead of the flash id it was plugged with.
  FlashId id{};
  ReadFlashId(TableEntry(0), id.data());
  EXPECT_EQ(id, kConfiguredFlashReply);
}

TEST_F(Detection, AnUnknownFlashIsShownOnItsRowAndTheDisksAfterItAreStillLookedAt) {
  sim_.Plug("--blocks 64 --block-sectors 4");
  sim_.Plug("--blocks 64 --block-sectors 4 --flash-id '11 22 33 44 00 00 00 00'");
  sim_.Plug("--blocks 64 --block-sectors 4");
  TextLog log(rows_);
  DetectDevices(rows_);
  EXPECT_EQ(Text(0), "闪存数量:1片  闪存容量:128MB ") << "the earlier disk keeps its refresh";
  EXPECT_TRUE(rows_.Row(0).start_enabled);
  EXPECT_EQ(Text(1), "主控检测通过，无FLASH。");
  EXPECT_FALSE(rows_.Row(1).start_enabled);
  // Each disk is judged on its own: one that fails does not keep the later rows blank for as
  // long as it stays plugged.
  EXPECT_EQ(log.texts[2].back(), "闪存数量:1片  闪存容量:128MB ");
  EXPECT_TRUE(rows_.Row(2).start_enabled);
  EXPECT_TRUE(FlashDescriptorPending());

  // The next detection looks at the failed disk again and leaves the shown ones alone.
  const std::size_t shown = log.texts[0].size();
  DetectDevices(rows_);
  EXPECT_EQ(log.texts[0].size(), shown);
  EXPECT_EQ(Text(1), "主控检测通过，无FLASH。");
}

TEST_F(Detection, AControllerThatRefusesTheDescriptorKeepsAnEmptyRowWithoutButtons) {
  sim_.Plug("--blocks 64 --block-sectors 4 --flash-id '98 DA 84 A5 00 00 00 00' --refuse-descriptor");
  sim_.Plug("--blocks 64 --block-sectors 4");
  DetectDevices(rows_);
  EXPECT_EQ(Text(0), "");
  EXPECT_FALSE(rows_.Row(0).start_enabled);
  EXPECT_FALSE(rows_.Row(0).info_enabled);
  EXPECT_EQ(Text(1), "闪存数量:1片  闪存容量:128MB ");
  EXPECT_TRUE(rows_.Row(1).start_enabled);
  // The refusal does not withdraw the descriptor chosen for the first disk. The second disk needs
  // none, being configured already.
  ASSERT_TRUE(FlashDescriptorPending());
  EXPECT_EQ(FlashDescriptor()[0], 0x02);
  EXPECT_EQ(FlashDescriptor()[kDescriptorChipsByte], 1) << "entry 0, one chip";
}

// A later disk that fails its check after the refresh of an earlier disk has shown it.
struct LateFailure {
  const char* disk_options;
  const char* text;  // what the failing disk's row keeps
  // gtest finds this by argument-dependent lookup and prints the options when a case fails.
  friend void PrintTo(const LateFailure& c, std::ostream* os) { *os << c.disk_options; }
};

class DetectionLateFailure : public Detection, public ::testing::WithParamInterface<LateFailure> {};

TEST_P(DetectionLateFailure, TheFailingDiskKeepsItsOwnTextAndIsNotOfferedForProduction) {
  // The good disk is plugged first, so the second one fails after a row has already been shown.
  ASSERT_GT(sim_.Plug("--blocks 64 --block-sectors 4"), 0);
  ASSERT_GT(sim_.Plug(std::string("--blocks 64 --block-sectors 4 ") + GetParam().disk_options), 0);
  DetectDevices(rows_);
  EXPECT_TRUE(rows_.Row(0).start_enabled);
  EXPECT_EQ(Text(1), GetParam().text);
  EXPECT_FALSE(rows_.Row(1).start_enabled);
  EXPECT_FALSE(rows_.Row(1).info_enabled);
  EXPECT_EQ(Caption(1), "...");
}

INSTANTIATE_TEST_SUITE_P(
    Checks, DetectionLateFailure,
    ::testing::Values(LateFailure{"--flash-id '98 DA 84 A5 00 00 00 00' --refuse-descriptor", ""},
                      LateFailure{"--flash-id '11 22 33 44 00 00 00 00'", "主控检测通过，无FLASH。"}),
    [](const ::testing::TestParamInfo<LateFailure>& info) {
      // gtest needs a unique name for each case. Index 0 has its own and any other index gets
      // UnknownFlash, so a third case needs a further name here.
      return std::string(info.index == 0 ? "RefusedDescriptor" : "UnknownFlash");
    });

TEST_F(Detection, NoSupportedDiskLeavesEveryRowReset) {
  sim_.Plug("--blocks 64 --block-sectors 4 --ident OTHERFIRMWARE");
  // Gives an empty slot stale content, so the loop below can see that detection clears rows it
  // finds no disk for.
  rows_.SetText(3, platform::GbkText(std::string("old")));
  rows_.EnableButtons(3, true);
  DetectDevices(rows_);
  for (int k = 0; k < kSlotCount; ++k) {
    EXPECT_EQ(Text(k), "") << k;
    EXPECT_FALSE(rows_.Row(k).start_enabled) << k;
  }
}

// Follows a slot through a run while other disks come and go. Detection may fill free rows but
// must leave the running row, its record and its table entry alone, even after the disk is
// unplugged. Only after the run has ended and its results are taken does the next detection free
// the row.
TEST_F(Detection, TheRowOfARunningSlotAndItsDiskAreLeftToTheRun) {
  const int a = sim_.Plug("--blocks 64 --block-sectors 4");
  sim_.Plug("--blocks 128 --block-sectors 4");
  DetectDevices(rows_);
  BeginSlotRun(0);
  SlotBusy[0].store(1);
  rows_.SetText(0, platform::GbkText(std::string("running")));
  // A marker that detection would overwrite if it refreshed the record of the running slot.
  SlotRecords[0].BadBlockCount.store(77);

  // A new disk arrives; detection runs again while slot 0 runs.
  sim_.Plug("--blocks 256 --block-sectors 4");
  DetectDevices(rows_);
  EXPECT_EQ(Text(0), "running");
  EXPECT_EQ(SlotRecords[0].BadBlockCount.load(), 77);
  EXPECT_EQ(DeviceName(DeviceHandle(0)), SimDisks::Name(a));
  EXPECT_EQ(Text(1), "闪存数量:1片  闪存容量:128MB ");
  EXPECT_EQ(Text(2), "闪存数量:1片  闪存容量:128MB ");
  // The texts cannot tell these disks apart, as 64, 128 and 256 blocks of 4 sectors all show
  // 128MB, so the record is checked instead.
  EXPECT_EQ(SlotRecords[2].BlocksPerFlash.load(), 256);

  // Disk a goes away during its run: its row stays with the run, disks b and c keep theirs.
  ASSERT_TRUE(sim_.Unplug(a));
  DetectDevices(rows_);
  EXPECT_EQ(Text(0), "running");
  EXPECT_EQ(SlotRecords[0].BadBlockCount.load(), 77);
  EXPECT_EQ(SlotRecords[1].BlocksPerFlash.load(), 128);
  EXPECT_EQ(SlotRecords[2].BlocksPerFlash.load(), 256);
  EXPECT_TRUE(rows_.Row(1).start_enabled);
  EXPECT_TRUE(rows_.Row(2).start_enabled);
  // The entry is marked as left but kept, because the run still refers to it.
  EXPECT_TRUE(EntryLeft(0));

  // The run ends and the window has taken its results: the next detection frees the row.
  SlotBusy[0].store(0);
  EndSlotRun(0);
  DetectDevices(rows_);
  EXPECT_EQ(Text(0), "running") << "the window has not taken the run's results yet";
  // This is the step that releases the row. Clearing SlotBusy and calling EndSlotRun were not
  // enough, as the check above shows.
  TakeRunEnd(0);
  DetectDevices(rows_);
  EXPECT_EQ(Text(0), "");
  EXPECT_FALSE(rows_.Row(0).info_enabled);
  EXPECT_EQ(TableEntry(0), nullptr);
  EXPECT_FALSE(EntryLeft(0));
}

// Losing the first disk shifts the library's list, so rows filled by list position would offer the
// running disk on row 0 as well.
TEST_F(Detection, ADiskAnotherSlotRunsIsNeverOfferedOnAnotherRow) {
  const int a = sim_.Plug("--blocks 64 --block-sectors 4");
  const int b = sim_.Plug("--blocks 128 --block-sectors 4");
  DetectDevices(rows_);
  ASSERT_EQ(Caption(1), SimDisks::Name(b));
  // Slot 1 produces disk b.
  BeginSlotRun(1);
  SlotBusy[1].store(1);
  rows_.EnableStart(1, false);
  rows_.SetText(1, platform::GbkText(std::string("running")));

  // Disk a goes away: the library now lists disk b first.
  ASSERT_TRUE(sim_.Unplug(a));
  DetectDevices(rows_);
  for (int k = 0; k < kSlotCount; ++k) {
    if (k == 1) continue;
    EXPECT_FALSE(rows_.Row(k).start_enabled) << "row " << k + 1 << " offers the running disk";
    EXPECT_NE(Caption(k), SimDisks::Name(b)) << "row " << k + 1;
  }
  EXPECT_EQ(Text(1), "running");
  EXPECT_EQ(DeviceName(DeviceHandle(1)), SimDisks::Name(b));
  // TearDown clears the busy flag but does not end a run, so the test ends its own.
  SlotBusy[1].store(0);
  EndSlotRun(1);
}

TEST_F(Detection, APlugEventCostsTheDisksShownBeforeOnlyTheLibrarysLookAtThem) {
  std::vector<int> disks;
  for (int i = 0; i < kSlotCount - 1; ++i) disks.push_back(sim_.Plug("--blocks 64 --block-sectors 4"));
  DetectDevices(rows_);
  const int late = sim_.Plug("--blocks 64 --block-sectors 4");
  std::vector<long long> before;
  // Taken after the first detection, so the difference later is the cost of the second one alone.
  // The late disk has seen no commands yet, and its total can be used directly.
  for (int d : disks) before.push_back(sim_.Commands(d));
  ASSERT_EQ(sim_.Commands(late), 0);

  DetectDevices(rows_);
  // The device library asks every supported disk for its identifier and its information when
  // it lists them; a disk already shown gets nothing more, the new one its check and geometry.
  constexpr long long kListing = 2;
  // Adds up to 2 + 1 + 1 + 3 = 7 commands. The checks are upper limits, so fewer commands also
  // pass.
  constexpr long long kNewDisk = kListing + 1 /* flash count */ + 1 /* flash id */ + 3 /* geometry */;
  long long total = 0;
  for (std::size_t i = 0; i < disks.size(); ++i) {
    const long long spent = sim_.Commands(disks[i]) - before[i];
    EXPECT_LE(spent, kListing) << "disk " << disks[i];
    total += spent;
  }
  EXPECT_LE(sim_.Commands(late), kNewDisk);
  total += sim_.Commands(late);
  EXPECT_LE(total, kListing * (kSlotCount - 1) + kNewDisk) << "commands of one plug event";
  EXPECT_EQ(Caption(kSlotCount - 1), SimDisks::Name(late));
  EXPECT_TRUE(rows_.Row(kSlotCount - 1).start_enabled);
}

TEST_F(Detection, ADiskAnotherStationHoldsIsShownBusyAfterTheDisksFoundAndOffersNoButtons) {
  const int held = sim_.Plug("--blocks 64 --block-sectors 4");
  const int free_disk = sim_.Plug("--blocks 64 --block-sectors 4");
  // The other station's hold on the disk.
  const int other = ::open((sim_.DiskDir(held) / "station.lock").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(other, 0);
  // flock locks belong to the open file description, so this descriptor conflicts with one opened
  // by detection even within the same process and can play the other station.
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  DetectDevices(rows_);
  // The free disk takes row 0 although it was plugged second; the held one follows it and is left
  // out of DeviceCount.
  EXPECT_EQ(Caption(0), SimDisks::Name(free_disk));
  EXPECT_EQ(Text(0), "闪存数量:1片  闪存容量:128MB ");
  EXPECT_EQ(Caption(1), SimDisks::Name(held));
  EXPECT_EQ(Text(1), "设备被其他工作站占用");
  EXPECT_FALSE(rows_.Row(1).start_enabled);
  EXPECT_FALSE(rows_.Row(1).info_enabled);
  EXPECT_EQ(DeviceCount(), 1);

  // Let go: the next detection finds both.
  ::close(other);
  // Closing the only descriptor released the lock, so the held disk now gets the full check and
  // its buttons.
  DetectDevices(rows_);
  EXPECT_EQ(DeviceCount(), 2);
  EXPECT_EQ(Text(1), "闪存数量:1片  闪存容量:128MB ");
  EXPECT_TRUE(rows_.Row(1).start_enabled);
}

}  // namespace
}  // namespace engine
