// Detection on a thread of its own, as the window has it: the UI thread (the test's) asks for
// passes and shows their outcomes from a queue it runs itself, so each test chooses when an
// outcome is shown and what happens to the disks meanwhile.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/detection.h"
#include "engine/detection_thread.h"
#include "engine/device_table.h"
#include "engine/slot_model.h"
#include "station/station_fixture.h"

namespace station {
namespace {

using engine_test::SimDisks;
using namespace std::chrono_literals;

// The tasks detection's thread hands to the UI thread, run when the test says so.
class PostedTasks {
 public:
  engine::DetectionThread::Post Post() {
    return [this](engine::DetectionThread::Task task) {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
      arrived_.notify_all();
    };
  }
  // Waits up to `timeout` for a task to be queued; false when none came.
  bool WaitForOne(std::chrono::milliseconds timeout = 60s) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, timeout, [this] { return !tasks_.empty(); });
  }
  // Runs the first queued task on the calling thread; false when none was queued.
  bool RunOne() {
    engine::DetectionThread::Task task;
    {
      std::lock_guard lock(mutex_);
      if (tasks_.empty()) return false;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
    return true;
  }
  std::size_t Queued() {
    std::lock_guard lock(mutex_);
    return tasks_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<engine::DetectionThread::Task> tasks_;
};

class DetectionThreadTest : public station_test::StationFixture {
 protected:
  // The station must be gone before the queue its detection thread posts to; runs a failed
  // test left waiting for the channel are let go.
  ~DetectionThreadTest() override {
    channel_.Close();
    station_.reset();
  }

  // A station initialised on the disks plugged so far, detecting on its own thread from now on.
  Station& Started() {
    WriteIni(ValidIni("SCAN_GRADE=0\n"));
    Station& s = MakeStation();
    EXPECT_EQ(s.Initialise(), Station::InitResult::kReady);
    s.DetectOnOwnThread(posted_.Post());
    return s;
  }
  // Shows the outcomes handed over until detection is idle and `done` holds; false after the
  // bound.
  bool ShowUntil(const std::function<bool()>& done, std::chrono::seconds timeout = 60s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      if (posted_.WaitForOne(20ms)) posted_.RunOne();
      if (station_->detection_thread()->Idle() && posted_.Queued() == 0 && done()) return true;
    }
    return false;
  }
  bool ShowAll() {
    return ShowUntil([] { return true; });
  }
  std::string Caption(int k) const { return station_->rows().Row(k).caption.ToUtf8().value_or("?"); }
  bool Offered(int k) const { return station_->rows().Row(k).start_enabled; }

  PostedTasks posted_;
};

TEST_F(DetectionThreadTest, APlugEventLeavesTheDeviceCommandsToDetectionsThread) {
  std::vector<int> shown;
  for (int i = 0; i < engine::kSlotCount - 1; ++i) shown.push_back(sim_.Plug("--blocks 64 --block-sectors 4"));
  Station& s = Started();
  const int late = sim_.Plug("--blocks 64 --block-sectors 4");
  ASSERT_GT(late, 0);
  std::vector<long> before;
  for (int d : shown) before.push_back(sim_.Commands(d));

  s.OnDeviceArrival();
  // Rows change only where the UI thread shows an outcome: a row that shows the new disk now
  // was detected on the UI thread, which waited for every disk's listing.
  EXPECT_FALSE(Offered(engine::kSlotCount - 1)) << "the plug event was detected on the UI thread";
  EXPECT_EQ(Caption(engine::kSlotCount - 1), "...");

  ASSERT_TRUE(ShowUntil([&] { return Offered(engine::kSlotCount - 1); }));
  EXPECT_EQ(Caption(engine::kSlotCount - 1), SimDisks::Name(late));
  EXPECT_EQ(Text(engine::kSlotCount - 1), "闪存数量:1片  闪存容量:128MB ");
  // The pass costs what detection on the UI thread cost: the listing of the disks shown.
  for (std::size_t i = 0; i < shown.size(); ++i) {
    EXPECT_LE(sim_.Commands(shown[i]) - before[i], 2) << "disk " << shown[i];
    EXPECT_TRUE(Offered(static_cast<int>(i))) << "row " << i;
  }
}

TEST_F(DetectionThreadTest, EventsDuringAPassFoldIntoOneMorePass) {
  ASSERT_GT(sim_.Plug("--blocks 64 --block-sectors 4"), 0);
  Station& s = Started();
  const int second = sim_.Plug("--blocks 64 --block-sectors 4");
  s.OnDeviceArrival();
  // The pass has looked at the disks; its outcome waits for the UI thread. Meanwhile more disks
  // arrive and a removal is told as well.
  ASSERT_TRUE(posted_.WaitForOne());
  const int third = sim_.Plug("--blocks 64 --block-sectors 4");
  const int fourth = sim_.Plug("--blocks 64 --block-sectors 4");
  for (int i = 0; i < 3; ++i) s.OnDeviceArrival();
  s.OnDeviceRemoval();
  EXPECT_EQ(s.detection_thread()->Passes(), 1) << "a pass began before the last was shown";

  ASSERT_TRUE(ShowAll());
  EXPECT_EQ(s.detection_thread()->Passes(), 2) << "four events during a pass, one more pass";
  EXPECT_EQ(Caption(1), SimDisks::Name(second));
  EXPECT_EQ(Caption(2), SimDisks::Name(third));
  EXPECT_EQ(Caption(3), SimDisks::Name(fourth));
  for (int k = 0; k < 4; ++k) EXPECT_TRUE(Offered(k)) << "row " << k;
}

TEST_F(DetectionThreadTest, APassThatRacedAPullAndAStartShowsNeitherTheGoneDiskNorTheRunningOne) {
  const int first = sim_.Plug("--blocks 64 --block-sectors 4");
  Station& s = Started();
  const int pulled = sim_.Plug("--blocks 64 --block-sectors 4");
  const int fresh = sim_.Plug("--blocks 64 --block-sectors 4");
  ASSERT_GT(fresh, 0);
  s.OnDeviceArrival();
  // The pass has looked at both new disks (rows 1 and 2); before its outcome is shown, one of
  // them is pulled and the operator presses Start, which detects on the UI thread: row 1 is
  // free, rows 0 and 2 run.
  ASSERT_TRUE(posted_.WaitForOne());
  ASSERT_TRUE(sim_.Unplug(pulled));
  s.OnDeviceRemoval();
  s.StartAll();
  EXPECT_TRUE(engine::SlotBusy[0].load() != 0 && engine::SlotBusy[2].load() != 0);
  const std::string running_text = Text(2);

  // The pass's outcome, shown now, names the pulled disk on row 1 and the running disk on row 2.
  EXPECT_TRUE(posted_.RunOne());
  EXPECT_EQ(Caption(1), "...") << "the pulled disk is shown";
  EXPECT_FALSE(Offered(1));
  EXPECT_FALSE(s.rows().Row(1).info_enabled);
  EXPECT_EQ(Text(1), "");
  EXPECT_FALSE(engine::MayStart(s.rows(), 1));
  EXPECT_FALSE(Offered(2)) << "the running disk is offered";
  EXPECT_EQ(Text(2), running_text);
  EXPECT_EQ(Caption(2), SimDisks::Name(fresh));

  ASSERT_TRUE(WaitUntilReady());
  ASSERT_TRUE(ShowAll());
  EXPECT_EQ(Caption(0), SimDisks::Name(first));
  EXPECT_EQ(Caption(1), "...");
  EXPECT_FALSE(Offered(1));
  EXPECT_EQ(engine::TableEntry(1), nullptr);
}

TEST_F(DetectionThreadTest, ARowsButtonStartsNoDiskThePassHasNotShownYet) {
  const int disk = sim_.Plug("--blocks 64 --block-sectors 4");
  Station& s = Started();
  ASSERT_TRUE(Offered(0));
  // Pulled and put in again: to the station a new disk of the same name, in the same row.
  ASSERT_TRUE(sim_.Replug(disk));
  s.OnDeviceRemoval();
  s.OnDeviceArrival();
  ASSERT_TRUE(posted_.WaitForOne());
  ASSERT_EQ(engine::DeviceName(engine::TableEntry(0)), SimDisks::Name(disk));
  ASSERT_FALSE(engine::EntryOffered(0));
  // The row still shows the disk that was pulled, by the same name.
  EXPECT_EQ(s.StartSlot(0), Station::SlotStart::kIgnored) << "a disk not looked at was started";
  EXPECT_EQ(engine::SlotBusy[0].load(), 0);

  ASSERT_TRUE(ShowAll());
  ASSERT_TRUE(Offered(0));
  EXPECT_EQ(s.StartSlot(0), Station::SlotStart::kStarted);
  ASSERT_TRUE(WaitUntilReady());
}

// When the station goes during a pass: right after the request (the pass may still be sending
// its commands), or with the pass's outcome waiting for the UI thread.
class DetectionThreadEnd : public DetectionThreadTest, public ::testing::WithParamInterface<bool> {};

TEST_P(DetectionThreadEnd, ClosingTheStationDuringAPassWaitsForNoWindowAndShowsNothing) {
  const bool outcome_waiting = GetParam();
  for (int i = 0; i < 2; ++i) ASSERT_GT(sim_.Plug("--blocks 64 --block-sectors 4"), 0);
  Station& s = Started();
  // Disks with the device time of a USB 2.0 disk: their looks take a while.
  std::vector<int> late;
  for (int i = 0; i < 6; ++i) late.push_back(sim_.Plug("--timing --blocks 64 --block-sectors 4"));
  s.OnDeviceArrival();
  if (outcome_waiting) {
    ASSERT_TRUE(posted_.WaitForOne());
  }

  // A watchdog: a close that hangs fails the test instead of holding the suite.
  std::mutex mutex;
  std::condition_variable closed_signal;
  bool closed = false;
  std::thread watchdog([&] {
    std::unique_lock lock(mutex);
    if (!closed_signal.wait_for(lock, 60s, [&] { return closed; })) {
      std::fprintf(stderr, "closing the station during a detection pass hangs\n");
      std::abort();
    }
  });
  EXPECT_TRUE(s.RequestClose());
  station_.reset();
  {
    std::lock_guard lock(mutex);
    closed = true;
  }
  closed_signal.notify_all();
  watchdog.join();

  // What the pass handed over is dropped: showing it now touches no row of the station gone.
  while (posted_.RunOne()) {
  }
  EXPECT_EQ(engine::DeviceCount(), 0);
  // Nothing of the pass keeps a disk open: a fresh station finds every disk.
  Station& again = Started();
  for (int k = 0; k < 8; ++k) EXPECT_TRUE(again.rows().Row(k).start_enabled) << "row " << k;
}

INSTANTIATE_TEST_SUITE_P(When, DetectionThreadEnd, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "OutcomeWaiting" : "RightAfterTheRequest");
                         });

}  // namespace
}  // namespace station
