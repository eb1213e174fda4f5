// Rows belong to disks: a plug or a pull elsewhere changes no other row, a new disk takes a
// free row, a row whose disk has had its run is not started again by accident.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "engine/device_table.h"
#include "engine/slot_messages.h"
#include "engine/slot_model.h"
#include "kestrel/sim/folder_lock.h"
#include "station/station_fixture.h"

namespace station {
namespace {

using station_test::ScriptedStages;
using station_test::StationFixture;

// Factory programming fails on one slot; every run leaves a bad-block count of its own in the
// record, as the erase and scan stages do.
class OneSlotFails : public ScriptedStages {
 public:
  // No slot has the number -1, so by default every run passes. Set it before the start, as the
  // workers read it without a lock.
  int failing_slot = -1;
  bool RunFact(int slot) override {
    // Gives slots 0 to 3 the counts 100 to 103, so a row that shows another slot's record is
    // noticed. It is stored before the failure check, so the failing slot has a count too.
    engine::SlotRecords[slot].BadBlockCount.store(100 + slot);
    // Called so that the base class still handles the stage; its result is ignored, as this class
    // decides for itself.
    ScriptedStages::RunFact(slot);
    if (slot == failing_slot) return false;
    engine::SendSlotText(slot, QM_GBK("格式化完成。"));
    return true;
  }
};

// What the operator sees of a row, with its "属性" dialog.
struct RowView {
  // Plain copies, so a view taken earlier can be compared with the row's later state. The
  // defaulted comparison covers every field, and PrintTo makes a failed comparison readable.
  std::string text;
  std::string caption;
  bool start = false;
  bool info = false;
  std::vector<std::string> info_lines;
  std::string node;
  friend bool operator==(const RowView&, const RowView&) = default;
  friend void PrintTo(const RowView& v, std::ostream* os) {
    *os << "{" << v.text << " | " << v.caption << " | start " << v.start << " info " << v.info
        << " | " << v.node;
    for (const std::string& l : v.info_lines) *os << " | " << l;
    *os << "}";
  }
};

class StationRows : public StationFixture {
 protected:
  RowView View(int k) const {
    const engine::SlotRow& row = station_->rows().Row(k);
    // The values are given in the order the fields are declared; the two empty ones are filled in
    // below from the dialog's texts.
    RowView v{row.text.ToUtf8Lossy(), row.caption.ToUtf8Lossy(), row.start_enabled,
              row.info_enabled, {}, {}};
    const DiskInfoTexts info = station_->Info(k);
    for (const platform::GbkText& line : info.lines) v.info_lines.push_back(line.ToUtf8Lossy());
    v.node = info.node.ToUtf8Lossy();
    return v;
  }
  // The look of a row without a disk: no text, the "..." caption and both buttons off. The
  // dialog's lines and node are not looked at.
  static bool Cleared(const RowView& v) { return v.text.empty() && v.caption == "..." && !v.start && !v.info; }
};

// Every pull triggers a new detection, and the rows of the remaining disks must come through it
// unchanged, including the failed one's neighbours. Views taken after the run serve as the
// reference.
TEST_F(StationRows, FourDisksOneFailedThenEachPulledInTurnLeaveTheOtherRowsAsTheyWere) {
  // Four disks of four sizes, so that each row's "属性" names its own disk.
  std::array<int, 4> disks{};
  for (int i = 0; i < 4; ++i) {
    // Shifting 64 by i gives 64, 128, 256 and 512 blocks.
    disks[static_cast<std::size_t>(i)] = sim_.Plug("--blocks " + std::to_string(64 << i) + " --block-sectors 4");
    ASSERT_GT(disks[static_cast<std::size_t>(i)], 0);
  }
  WriteIni(ValidIni("SCAN_GRADE=3\n"));
  OneSlotFails stages;
  stages.failing_slot = 1;
  Station& s = MakeStation(&stages);
  ASSERT_EQ(s.Initialise(), Station::InitResult::kReady);
  s.StartAll();
  ASSERT_TRUE(WaitUntilReady());
  ASSERT_EQ(Text(1), "写入磁盘信息失败！");

  std::array<RowView, 4> seen{};
  for (int k = 0; k < 4; ++k) {
    seen[static_cast<std::size_t>(k)] = View(k);
    EXPECT_EQ(seen[static_cast<std::size_t>(k)].info_lines[0], "块的数量( 个 )：" + std::to_string(64 << k));
    EXPECT_EQ(seen[static_cast<std::size_t>(k)].info_lines[2], "坏块数量( 块 )：" + std::to_string(100 + k));
  }
  // The failed disk first, then the others from the top.
  for (int pulled : {1, 0, 2, 3}) {
    ASSERT_TRUE(sim_.Unplug(disks[static_cast<std::size_t>(pulled)]));
    s.OnDeviceRemoval();
    // The reference for this row becomes its cleared state, so the later pulls also check that it
    // stays cleared. The other references remain those taken after the run.
    seen[static_cast<std::size_t>(pulled)] = View(pulled);
    EXPECT_TRUE(Cleared(seen[static_cast<std::size_t>(pulled)]))
        << "row " << pulled + 1 << " keeps its pulled disk";
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(View(k), seen[static_cast<std::size_t>(k)])
          << "row " << k + 1 << " after disk " << pulled + 1 << " was pulled";
    }
  }
}

// The middle one of three disks is pulled before the start, and a new one arrives while the other
// two are held in their run. It must take the gap at row 1, leave rows 0 and 2 as they are, and
// not join the run.
TEST_F(StationRows, ADiskPluggedDuringARunTakesAFreeRowAndTheRunningRowsKeepTheirs) {
  const int a = sim_.Plug("--blocks 64 --block-sectors 4");
  const int b = sim_.Plug("--blocks 64 --block-sectors 4");
  const int c = sim_.Plug("--blocks 128 --block-sectors 4");
  WriteIni(ValidIni("SCAN_GRADE=3\n"));
  std::atomic<bool> release{false};
  std::atomic<int> holding{0};
  // Holds each worker in the fact stage until the test lets go. The counter tells the test how
  // many have arrived, and both variables are shared between threads, hence atomic.
  struct Held : ScriptedStages {
    std::atomic<bool>* release;
    std::atomic<int>* holding;
    bool RunFact(int slot) override {
      ++*holding;
      while (!release->load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      return ScriptedStages::RunFact(slot);
    }
  } stages;
  stages.release = &release;
  stages.holding = &holding;
  Station& s = MakeStation(&stages);
  ASSERT_EQ(s.Initialise(), Station::InitResult::kReady);
  ASSERT_TRUE(sim_.Unplug(b));
  s.OnDeviceRemoval();
  // Rows are not closed up: disk c stays at row 2 although row 1 is now empty.
  EXPECT_EQ(station_->rows().Row(2).caption.ToUtf8Lossy(), engine_test::SimDisks::Name(c))
      << "disk c stays in its row";
  s.StartAll();
  // Two workers are expected, for disks a and c. Pumping goes on meanwhile, because they send
  // messages on their way to this stage.
  ASSERT_TRUE(PumpUntil([&] { return holding.load() == 2; }, std::chrono::seconds(30)));
  const RowView first = View(0);
  const RowView third = View(2);

  // Its 256 blocks match none of the earlier disks, so the dialog line below proves that row 1
  // describes the new one.
  const int d = sim_.Plug("--blocks 256 --block-sectors 4");
  s.OnDeviceArrival();
  EXPECT_EQ(View(0), first);
  EXPECT_EQ(View(2), third);
  EXPECT_EQ(station_->rows().Row(1).caption.ToUtf8Lossy(), engine_test::SimDisks::Name(d));
  EXPECT_TRUE(station_->rows().Row(1).start_enabled) << "the new disk is offered in the free row";
  EXPECT_EQ(View(1).info_lines[0], "块的数量( 个 )：256");
  EXPECT_EQ(engine::DeviceName(engine::DeviceHandle(0)), engine_test::SimDisks::Name(a));

  // Must come before the wait, as the held workers cannot end without it.
  release = true;
  ASSERT_TRUE(WaitUntilReady());
  // Arriving during a run does not add the disk to that run; it waits for the next start.
  EXPECT_EQ(engine::EntryRan(1), false) << "disk d was plugged after Start";
  EXPECT_EQ(station_->rows().Row(1).caption.ToUtf8Lossy(), engine_test::SimDisks::Name(d));
}

// A disk that has had its run is passed over by StartAll and needs a confirmation from its own
// button. Taking it out and putting it back lifts that rule.
TEST_F(StationRows, AProducedDiskIsNotStartedAgainByAccident) {
  const int a = sim_.Plug("--blocks 64 --block-sectors 4");
  WriteIni(ValidIni("SCAN_GRADE=3\n"));
  stages_.SetFirstStage("fact");
  Station& s = MakeStation();
  ASSERT_EQ(s.Initialise(), Station::InitResult::kReady);
  s.StartAll();
  ASSERT_TRUE(WaitUntilReady());
  ASSERT_EQ(stages_.SlotsThatRan().size(), 1u);

  // Another disk arrives and the operator presses Start for it: the produced disk stays done.
  const int b = sim_.Plug("--blocks 64 --block-sectors 4");
  s.OnDeviceArrival();
  const RowView done = View(0);
  s.StartAll();
  ASSERT_TRUE(WaitUntilReady());
  // The list keeps the order of the runs: slot 0 from the first start and slot 1 alone from the
  // second.
  EXPECT_EQ(stages_.SlotsThatRan(), (std::vector<int>{0, 1})) << "Start ran the produced disk again";
  EXPECT_EQ(View(0).text, done.text);

  // Its own button asks first; only the confirmed press runs it again.
  EXPECT_EQ(s.StartSlot(0), Station::SlotStart::kAskFirst);
  EXPECT_EQ(stages_.SlotsThatRan().size(), 2u);
  EXPECT_EQ(s.StartSlot(0, Station::Repeat::kConfirmed), Station::SlotStart::kStarted);
  ASSERT_TRUE(WaitUntilReady());
  EXPECT_EQ(stages_.SlotsThatRan(), (std::vector<int>{0, 1, 0}));

  // Pulled and put in again, it is a fresh disk to the station.
  ASSERT_TRUE(sim_.Replug(a));
  s.OnDeviceRemoval();
  s.OnDeviceArrival();
  EXPECT_EQ(station_->rows().Row(0).caption.ToUtf8Lossy(), engine_test::SimDisks::Name(a));
  EXPECT_TRUE(station_->rows().Row(0).start_enabled);
  EXPECT_EQ(s.StartSlot(0), Station::SlotStart::kStarted);
  ASSERT_TRUE(WaitUntilReady());
  EXPECT_EQ(stages_.SlotsThatRan(), (std::vector<int>{0, 1, 0, 0}));
  (void)b;
}

// A disk that no longer answers looks absent in a listing although it is still plugged in. Its
// failed row must survive such a listing and be cleared after the real pull.
TEST_F(StationRows, ADiskThatStoppedAnsweringKeepsItsFailedRowUntilItIsPulled) {
  // Disk a dies during its erase; it stays plugged, silent to every later listing.
  const int a = sim_.Plug("--blocks 512 --block-sectors 4 --fail-after 300");
  const int b = sim_.Plug("--blocks 64 --block-sectors 4");
  WriteIni(ValidIni("SCAN_GRADE=0\n"));
  station_test::EraseThenScripted stages;
  Station& s = MakeStation(&stages);
  ASSERT_EQ(s.Initialise(), Station::InitResult::kReady);
  s.StartAll();
  ASSERT_TRUE(WaitUntilReady());
  ASSERT_EQ(station_->rows().Row(0).result, engine::RowResult::kFailed);
  const RowView failed = View(0);
  ASSERT_FALSE(Cleared(failed));

  // Pulling the other disk forces a fresh detection while disk a is silent.
  ASSERT_TRUE(sim_.Unplug(b));
  s.OnDeviceRemoval();
  EXPECT_EQ(View(0), failed) << "the silent disk's row lost its result";
  EXPECT_EQ(station_->rows().Row(0).result, engine::RowResult::kFailed);
  ASSERT_TRUE(sim_.Unplug(a));
  s.OnDeviceRemoval();
  EXPECT_TRUE(Cleared(View(0)));
}

// A disk locked by someone else is shown as taken, and must be offered once the lock is gone even
// though no arrival is reported.
TEST_F(StationRows, ADiskAnotherStationLetsGoIsOfferedWithoutAPlugEvent) {
  const int held = sim_.Plug("--blocks 64 --block-sectors 4");
  ASSERT_GT(held, 0);
  // The other station's hold on the disk.
  const int other = ::open((sim_.DiskDir(held) / kestrel::sim::CFolderLock::kFileName).c_str(),
                           O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(other, 0);
  // LOCK_NB makes a lock that cannot be had fail at once instead of blocking the test.
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  WriteIni(ValidIni());
  Station& s = MakeStation();
  ASSERT_EQ(s.Initialise(), Station::InitResult::kReady);
  ASSERT_EQ(Text(0), "设备被其他工作站占用");
  ::close(other);
  // No notification comes when another station lets a disk go: the timers look again.
  for (int tick = 0; tick < kHeldRecheckTicks; ++tick) s.OnGatingTimer();
  // Closing the only descriptor released the lock. OnDeviceArrival was not called, so the new text
  // can come from nothing but the timer ticks.
  EXPECT_EQ(Text(0), "闪存数量:1片  闪存容量:128MB ");
  EXPECT_TRUE(station_->rows().Row(0).start_enabled);
}

// The result starts as kNone, becomes passed or failed with the run, and goes back to kNone when
// the disk is pulled, without touching the other row.
TEST_F(StationRows, ARowShowsWhetherItsRunPassedOrFailedUntilItsDiskLeaves) {
  const int a = sim_.Plug("--blocks 64 --block-sectors 4");
  const int b = sim_.Plug("--blocks 64 --block-sectors 4");
  WriteIni(ValidIni("SCAN_GRADE=3\n"));
  OneSlotFails stages;
  stages.failing_slot = 1;
  Station& s = MakeStation(&stages);
  ASSERT_EQ(s.Initialise(), Station::InitResult::kReady);
  EXPECT_EQ(station_->rows().Row(0).result, engine::RowResult::kNone);
  s.StartAll();
  ASSERT_TRUE(WaitUntilReady());
  EXPECT_EQ(station_->rows().Row(0).result, engine::RowResult::kPassed);
  EXPECT_EQ(station_->rows().Row(1).result, engine::RowResult::kFailed);
  ASSERT_TRUE(sim_.Unplug(b));
  s.OnDeviceRemoval();
  EXPECT_EQ(station_->rows().Row(1).result, engine::RowResult::kNone);
  EXPECT_EQ(station_->rows().Row(0).result, engine::RowResult::kPassed);
  (void)a;
}

}  // namespace
}  // namespace station
