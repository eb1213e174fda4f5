/*
 * Runs a station on simulated disks and checks the CSV record that finished runs leave, the notice
 * when it cannot be written, and the day's passed and failed figures taken from it. A test writes
 * the settings, builds the station through the fixture with a clock it can move, calls Initialise
 * and starts the disks. Workers then run the stages and send messages, which the test thread must
 * pump; once the results are in, the files are parsed and compared field by field. The watcher
 * hears both row changes and record notices on the way, and one test uses it to pull a disk in the
 * middle of its scan.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/device_table.h"
#include "engine/erase_task.h"
#include "engine/slot_messages.h"
#include "engine/slot_model.h"
#include "flash/scan_task.h"
#include "station/csv_oracle.h"
#include "station/production_record.h"
#include "station/production_worker.h"
#include "station/station_fixture.h"

namespace station {
namespace {

namespace fs = std::filesystem;
using station_test::PythonCsvRows;
using station_test::Local;
using station_test::PythonIsoTime;
using station_test::StationFixture;

// Columns of a record.
enum Column {
  // The order is the column order of the file, because parsed rows are indexed by these values.
  // kColumns comes last and so equals the number of columns, 14; a new column goes before it.
  kTime, kRow, kDisk, kFirmware, kFlashCount, kCapacity, kBlockKb, kBadBlocks, kSerial,
  kFormatType, kScanGrade, kElapsed, kResult, kLastText, kColumns
};

// A serial text and a last text that CSV must quote.
const std::string kSerialText = "SN,\"0042\"";
// The line break inside the text makes one record span two physical lines. The tests therefore
// count parsed rows and not lines of the file.
const std::string kDoneText = "格式化完成, \"OK\"\n第二行";

// The real erase and scan stages; factory programming passes; the format stage leaves its
// serial text and a last text the way the real one does, and passes.
class RecordedStages : public engine::StageSet {
 public:
  // Set on a worker thread and read on the window thread, hence atomic. A flag stays set once its
  // scan has begun, so one object serves one scan per slot where the start of the scan matters.
  std::atomic<bool> scanning[engine::kSlotCount] = {};  // the slot's scan has begun

  // An erase result of 0 means success, the opposite of RunFormat, where 1 means success. The
  // settle time of zero keeps the real task from waiting on a simulated disk.
  std::int32_t RunErase(int slot) override {
    engine::CEraseTask task;
    task.SetSettleTime(std::chrono::milliseconds(0));
    return task.Run(slot);
  }
  bool RunScan(int slot) override {
    // Raised before the task runs, so that the scan's very first progress report already finds the
    // flag set.
    scanning[slot].store(true);
    flash::CScanTask task;
    task.SetSettleTime(std::chrono::milliseconds(0));
    return task.Run(slot);
  }
  bool RunFact(int) override { return true; }
  // InfoText ends up in the serial column and the sent text in the last-text column. A run that
  // stops at an earlier stage does not get here, so its serial column stays empty.
  std::int32_t RunFormat(int slot) override {
    engine::SlotRecords[slot].InfoText = platform::GbkText(kSerialText);
    // FromUtf8 gives an optional that is dereferenced unchecked, so kDoneText must stay
    // convertible to GBK.
    engine::SendSlotText(slot, *platform::GbkText::FromUtf8(kDoneText));
    return 1;
  }
  std::int32_t RunVerify(int) override { return verify_result; }
  std::int32_t verify_result = engine::kVerifyPassed;
};

// Counts the notices and watches one disk's scan to pull it out in the middle.
class Watcher : public Station::Listener, public engine::SlotRows::Listener {
 public:
  std::vector<std::string> notices;
  // Empty by default, which turns the hook off; RowChanged tests it before calling.
  std::function<void(int slot)> on_scan_progress;

  void MainButtonsChanged(bool) override {}
  void LabelsChanged() override {}
  void RecordNotice(const platform::GbkText& line) override { notices.push_back(line.ToUtf8Lossy()); }
  void RowChanged(int slot, engine::SlotRows::Change change) override {
    // Progress shows up as a new text or a new bar position. Other changes, such as a button being
    // enabled, must not count as progress reports.
    if (change != engine::SlotRows::Change::kText && change != engine::SlotRows::Change::kPosition) return;
    if (on_scan_progress) on_scan_progress(slot);
  }
};

// Builds the station with a clock the test controls and listens to both the rows and the station.
// The watcher is a fixture member, so it is there for the station's whole life in a test.
class StationRecord : public StationFixture {
 protected:
  Station& Make(engine::StageSet& stages, std::time_t* now) {
    // The date and the clock are separate inputs. The date is fixed at 15 December, away from the
    // first of the month when the monthly figure is reset, while the clock reads through the
    // pointer on each call, so a test moves time by assigning to its own variable.
    station_ = std::make_unique<Station>(channel_, stages, ini_path_,
                                         [] { return config::LocalDate{2026, 12, 15}; },
                                         [now] { return *now; });
    station_->rows().SetListener(&watcher_);
    station_->SetListener(&watcher_);
    return *station_;
  }
  // Looks at the settings folder itself and not below it, so records sent to a subfolder by FOLDER
  // are not found here.
  std::vector<fs::path> RecordFiles() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(ini_dir_)) {
      if (e.path().extension() == ".csv") out.push_back(e.path());
    }
    return out;
  }

  Watcher watcher_;
};

// Four disks run at once and end in three ways: two are produced, one fails in the scan and one in
// the erase. Every one of them must leave exactly one record, while the production count rises by
// two.
TEST_F(StationRecord, FourDisksTwoPassedOnePulledMidScanOneWriteProtectedLeaveFourRecords) {
  const int good = sim_.Plug("--blocks 40 --block-sectors 4");
  // One block is marked bad, which the real scan has to find; the record's bad-block column is
  // expected to be 1 for this disk and 0 for the good one.
  const int good_with_bad_block = sim_.Plug("--blocks 40 --block-sectors 4 --bad 0:5");
  const int pulled = sim_.Plug("--blocks 40 --block-sectors 4");
  const int protected_disk = sim_.Plug("--blocks 40 --block-sectors 4 --write-protect");
  ASSERT_GT(good, 0);
  ASSERT_GT(good_with_bad_block, 0);
  ASSERT_GT(pulled, 0);
  ASSERT_GT(protected_disk, 0);
  // Both values come back as columns of every record: scan grade 1 and format type 2.
  WriteIni(ValidIni("SCAN_GRADE=1\n[OPERATE]\nFORMAT_TYPE=2\n"));
  RecordedStages stages;
  std::time_t now = Local(2026, 12, 15, 14, 30, 0);
  Station& s = Make(stages, &now);
  ASSERT_EQ(s.Initialise(), Station::InitResult::kReady);

  // The disk to pull: out on the second progress report of its scan, on the window thread
  // while its worker waits for the message to be handled.
  int reports = 0;
  bool pulled_out = false;
  watcher_.on_scan_progress = [&](int slot) {
    // The erase sends texts and positions too, so reports are ignored until this slot's scan has
    // begun.
    if (pulled_out || !stages.scanning[slot].load()) return;
    // The disk is recognised by its device name, so the test does not depend on which slot it was
    // given.
    if (engine::DeviceName(engine::DeviceHandle(slot)) != engine_test::SimDisks::Name(pulled)) return;
    // Report 1 leaves the disk in and report 2 pulls it. Should Unplug fail, reports moves on to 3
    // and no second attempt is made; the check of pulled_out after the run then shows it.
    if (++reports == 2) pulled_out = sim_.Unplug(pulled);
  };
  const std::int32_t produced_before = engine::ProductionCount.load();
  s.StartAll();
  ASSERT_TRUE(WaitUntilReady());
  EXPECT_TRUE(pulled_out);
  EXPECT_EQ(engine::ProductionCount.load(), produced_before + 2);

  const std::vector<fs::path> files = RecordFiles();
  // All four runs end in the same month, so their workers share one file.
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].filename(), "KVD40RB-2026-12.csv");
  const auto rows = PythonCsvRows(files[0]);
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 5u) << "a header and four records";
  EXPECT_EQ((*rows)[0][kTime], "time");

  // Keyed by disk because the order of the records depends on which worker finishes first. Two
  // records for one disk would collapse into one entry and fail the size check of 4 below.
  std::map<std::string, std::vector<std::string>> by_disk;
  std::set<std::string> rows_seen;
  for (std::size_t i = 1; i < rows->size(); ++i) {
    const std::vector<std::string>& r = (*rows)[i];
    // This must be an ASSERT: the lines below index by column, and a short row would be read past
    // its end.
    ASSERT_EQ(r.size(), static_cast<std::size_t>(kColumns));
    by_disk[r[kDisk]] = r;
    rows_seen.insert(r[kRow]);
    // The test's clock stands still during the runs, so the time can be compared exactly.
    EXPECT_EQ(PythonIsoTime(r[kTime]), now) << r[kTime];
    EXPECT_EQ(r[kFirmware], "QM7140SECRAUTO  RuzUD202");
    EXPECT_EQ(r[kFlashCount], "1");
    EXPECT_EQ(r[kCapacity], "128MB");
    // Four sectors of 512 bytes make 2 KB. The capacity above does not follow from the simulated
    // size, as 40 such blocks are just 80 KB.
    EXPECT_EQ(r[kBlockKb], "2");
    EXPECT_EQ(r[kFormatType], "2");
    EXPECT_EQ(r[kScanGrade], "1");
    EXPECT_GE(std::stoi(r[kElapsed]), 0);
    // The duration varies from run to run, so it is held to a range. std::stoi also throws if the
    // column does not begin with a number.
    EXPECT_LT(std::stoi(r[kElapsed]), 60);
  }
  // Rows are numbered from 1 in the file, so slots 0 to 3 appear as "1" to "4".
  EXPECT_EQ(rows_seen, (std::set<std::string>{"1", "2", "3", "4"}));
  ASSERT_EQ(by_disk.size(), 4u);

  // What differs between the disks; the columns common to all were checked in the loop above.
  struct Expected {
    int disk;
    const char* result;
    std::string serial;
    std::string last_text;
  };
  const Expected expected[] = {
      {good, "produced", kSerialText, kDoneText},
      {good_with_bad_block, "produced", kSerialText, kDoneText},
      {pulled, "scan", "", "扫描失败！"},
      {protected_disk, "erase", "", "写保护！无法进行数据写入."},
  };
  for (const Expected& e : expected) {
    const std::string name = engine_test::SimDisks::Name(e.disk);
    SCOPED_TRACE(name);
    ASSERT_EQ(by_disk.count(name), 1u);
    const std::vector<std::string>& r = by_disk[name];
    EXPECT_EQ(r[kResult], e.result);
    EXPECT_EQ(r[kSerial], e.serial);
    EXPECT_EQ(r[kLastText], e.last_text);
  }
  EXPECT_EQ(by_disk[engine_test::SimDisks::Name(good)][kBadBlocks], "0");
  EXPECT_EQ(by_disk[engine_test::SimDisks::Name(good_with_bad_block)][kBadBlocks], "1");
  EXPECT_TRUE(watcher_.notices.empty());

  // The statistics show the day's runs from the record beside the figures.
  const StatisticsTexts t = s.OpenStatistics();
  // The figures come to 2 and 2: the pulled and the write-protected disk both count as failed.
  EXPECT_EQ(t.passed.ToUtf8(), std::string("今日全天合格( 个 )：2"));
  EXPECT_EQ(t.failed.ToUtf8(), std::string("今日全天失败( 个 )：2"));
  // The next day counts afresh.
  now = Local(2026, 12, 16, 8, 0, 0);
  // Only the clock moves here; the four records of the 15th are still in the same December file.
  // The zero shows that the figure is counted by day and not by file.
  EXPECT_EQ(s.ClearMonth().passed.ToUtf8(), std::string("今日全天合格( 个 )：0"));
}

// Two disks run twice while the record folder cannot be made. The production count must go on
// rising, the notice must come once and not once per disk or round, and recording must resume when
// the folder can be written.
TEST_F(StationRecord, AFolderThatCannotBeWrittenIsToldOnceAndProductionGoesOn) {
  for (int i = 0; i < 2; ++i) ASSERT_GT(sim_.Plug("--blocks 8 --block-sectors 4"), 0);
  // A folder below a regular file: no one, root included, can create it.
  const fs::path blocker = ini_dir_ / "blocker";
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before the station looks at the path.
  std::ofstream(blocker) << "not a folder";
  const fs::path folder = blocker / "records";
  WriteIni(ValidIni("[RECORD]\nFOLDER=" + folder.string() + "\n"));
  std::time_t now = Local(2026, 12, 15, 9, 0, 0);
  Station& s = Make(stages_, &now);
  ASSERT_EQ(s.Initialise(), Station::InitResult::kReady);
  const std::int32_t before = engine::ProductionCount.load();

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // StartAll passes over disks that have already had their run, so later rounds need the
    // fixture's helper.
    if (round == 0) s.StartAll();
    else StartEveryDiskAgain();
    ASSERT_TRUE(WaitUntilReady());
    // With two disks the count is 2 above the start after round 0 and 4 above it after round 1.
    EXPECT_EQ(engine::ProductionCount.load(), before + 2 * (round + 1));
    ASSERT_EQ(watcher_.notices.size(), 1u) << "one line, once";
    EXPECT_EQ(watcher_.notices[0], RecordFailedText().ToUtf8Lossy() + folder.string());
    EXPECT_EQ(s.labels().record_status.ToUtf8Lossy(), watcher_.notices[0]);
    const StatisticsTexts t = s.OpenStatistics();
    // Two or four disks have been produced by now, yet the figure is 0, because it is taken from
    // the record and not from the production count.
    EXPECT_EQ(t.passed.ToUtf8(), std::string("今日全天合格( 个 )：0"));
  }

  // The folder is there again: the next runs are recorded and the notice goes.
  fs::remove(blocker);
  fs::create_directories(folder);
  StartEveryDiskAgain();
  ASSERT_TRUE(WaitUntilReady());
  // A record that was written clears the status line again.
  EXPECT_TRUE(s.labels().record_status.empty());
  const auto rows = PythonCsvRows(folder / "KVD40RB-2026-12.csv");
  ASSERT_TRUE(rows.has_value());
  // A header and the two latest runs. The four runs that could not be recorded are not added
  // afterwards.
  EXPECT_EQ(rows->size(), 3u);
  EXPECT_EQ(s.OpenStatistics().passed.ToUtf8(), std::string("今日全天合格( 个 )：2"));
}

// One disk goes through six runs, each failing one stage later than the one before, until the last
// passes. The clock crosses into December just before that last run, so the records split over two
// files.
TEST_F(StationRecord, RunsThatFailAtAnyStageAreRecordedAndTheMonthRollsOverAtItsFirstRecord) {
  ASSERT_GT(sim_.Plug("--blocks 8 --block-sectors 4"), 0);
  // A relative FOLDER is taken from the folder of the settings file, as the two expected paths
  // below show.
  WriteIni(ValidIni("SCAN_GRADE=2\n[RECORD]\nFOLDER=records\n[VERIFY]\nMODE=1\n"));
  fs::create_directories(ini_dir_ / "records");
  std::time_t now = Local(2026, 11, 30, 23, 59, 59);
  Station& s = Make(stages_, &now);
  ASSERT_EQ(s.Initialise(), Station::InitResult::kReady);
  const fs::path november = ini_dir_ / "records" / "KVD40RB-2026-11.csv";
  const fs::path december = ini_dir_ / "records" / "KVD40RB-2026-12.csv";

  // Stage results in the order the stages run, and the word expected in the result column. For
  // erase 0 is a pass; for format 1 is a pass.
  struct Case {
    std::int32_t erase;
    bool scan, fact;
    std::int32_t format;
    std::int32_t verify;
    const char* result;
  } cases[] = {
      {1, true, true, 1, engine::kVerifyPassed, "erase"},
      {0, false, true, 1, engine::kVerifyPassed, "scan"},
      {0, true, false, 1, engine::kVerifyPassed, "fact"},
      {0, true, true, 0, engine::kVerifyPassed, "format"},
      {0, true, true, 1, engine::kVerifyCapacityFailed, "verify"},
      {0, true, true, 1, engine::kVerifyPassed, "produced"},
  };
  std::size_t n = 0;
  for (const Case& c : cases) {
    // WaitUntilReady at the end of each pass lets the previous run finish first, so no worker
    // reads these values while they change.
    stages_.erase_result = c.erase;
    stages_.scan_result = c.scan;
    stages_.fact_result = c.fact;
    stages_.format_result = c.format;
    stages_.verify_result = c.verify;
    // n counts from 1, so it equals 6, the number of cases, on the last pass; the clock must move
    // before that run is started.
    if (++n == std::size(cases)) now = Local(2026, 12, 1, 0, 0, 0);  // the last run: December
    if (n == 1) s.StartAll();
    else StartEveryDiskAgain();
    ASSERT_TRUE(WaitUntilReady());
  }
  const auto nov = PythonCsvRows(november);
  ASSERT_TRUE(nov.has_value());
  // The November file holds a header and five failed runs, which happens to equal the number of
  // cases, 6.
  ASSERT_EQ(nov->size(), std::size(cases));
  // The index is shifted by one for the header, and the loop stops before the last case, which
  // belongs to December.
  for (std::size_t i = 0; i + 1 < std::size(cases); ++i) EXPECT_EQ((*nov)[i + 1][kResult], cases[i].result);
  const auto dec = PythonCsvRows(december);
  ASSERT_TRUE(dec.has_value());
  ASSERT_EQ(dec->size(), 2u) << "the new month's file starts with its own header";
  EXPECT_EQ((*dec)[0][kTime], "time");
  EXPECT_EQ((*dec)[1][kResult], "produced");
  EXPECT_EQ(PythonIsoTime((*dec)[1][kTime]), now);
  const StatisticsTexts t = s.OpenStatistics();
  // The five failures lie on 30 November and the clock now says 1 December, so the day has one
  // passed and no failed run.
  EXPECT_EQ(t.passed.ToUtf8(), std::string("今日全天合格( 个 )：1"));
  EXPECT_EQ(t.failed.ToUtf8(), std::string("今日全天失败( 个 )：0"));
}

// Switching the record off leaves both figures without any text. This differs from a folder that
// cannot be written, where the passed line is still shown with a zero.
TEST_F(StationRecord, ARecordThatIsOffWritesNoFileAndTheStatisticsShowNoRecordLines) {
  ASSERT_GT(sim_.Plug("--blocks 8 --block-sectors 4"), 0);
  WriteIni(ValidIni("[RECORD]\nENABLE=0\n"));
  std::time_t now = Local(2026, 12, 15, 9, 0, 0);
  Station& s = Make(stages_, &now);
  ASSERT_EQ(s.Initialise(), Station::InitResult::kReady);
  s.StartAll();
  ASSERT_TRUE(WaitUntilReady());
  EXPECT_TRUE(RecordFiles().empty());
  const StatisticsTexts t = s.OpenStatistics();
  EXPECT_TRUE(t.passed.empty());
  EXPECT_TRUE(t.failed.empty());
}

// Checks two moments of one run: when the disk is counted, its record must be complete on file
// already, and closing the station afterwards must not write it a second time.
TEST_F(StationRecord, ACountedDiskHasItsRecordAlreadyAndARunThatEndsJustBeforeTheCloseBoxIsRecordedOnce) {
  ASSERT_GT(sim_.Plug("--blocks 8 --block-sectors 4"), 0);
  WriteIni(ValidIni());
  std::time_t now = Local(2026, 12, 15, 9, 0, 0);
  Station& s = Make(stages_, &now);
  ASSERT_EQ(s.Initialise(), Station::InitResult::kReady);
  s.StartAll();
  // Only the messages, no timer: the window never sees the run end before it closes.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (engine::ProductionCount.load() == 0 && std::chrono::steady_clock::now() < end) {
    // Messages have to be pumped and not just slept through, because a worker waits for the window
    // thread to handle what it sends.
    channel_.PumpFor(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(engine::ProductionCount.load(), 1);
  // Counted: its record is in the file already, whole, with the run's last text (a station
  // killed now leaves no counted disk without its record).
  {
    const std::vector<fs::path> files = RecordFiles();
    // Read right after the count was seen to change. If the count were raised before the file was
    // written, the file could be missing or lack its last row here.
    ASSERT_EQ(files.size(), 1u) << "the disk was counted before its record was written";
    const auto rows = PythonCsvRows(files[0]);
    ASSERT_TRUE(rows.has_value());
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ((*rows)[1][kResult], "produced");
    EXPECT_FALSE((*rows)[1][kLastText].empty());
  }
  // Closing is refused while a slot is busy, so the worker must end first, still without a timer
  // tick having taken its results.
  while (engine::AnySlotBusy() && std::chrono::steady_clock::now() < end) {
    channel_.PumpFor(std::chrono::milliseconds(20));
  }
  ASSERT_FALSE(engine::AnySlotBusy());
  ASSERT_TRUE(s.RequestClose());
  station_.reset();
  const std::vector<fs::path> files = RecordFiles();
  ASSERT_EQ(files.size(), 1u);
  const auto rows = PythonCsvRows(files[0]);
  ASSERT_TRUE(rows.has_value());
  // Still a header and one record after the station has been closed and destroyed.
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[1][kResult], "produced");
}

// A detection can come after the worker has ended but before the window has collected its results.
// It must not overwrite the row's text, since that text still has to reach the record.
TEST_F(StationRecord, ADetectionBetweenTheRunsEndAndTheTimerLeavesTheRunsLastTextInItsRecord) {
  // What happens on the window thread after the worker ended and before the timer sees it.
  struct Case {
    const char* name;
    std::function<void(Station&, int disk)> between;
  } cases[] = {
      {"arrival", [](Station& s, int) { s.OnDeviceArrival(); }},
      {"unplug and removal", [this](Station& s, int disk) {
         ASSERT_TRUE(sim_.Unplug(disk));
         s.OnDeviceRemoval();
       }},
  };
  WriteIni(ValidIni());
  RecordedStages stages;
  std::time_t now = Local(2026, 12, 15, 9, 0, 0);
  Station& s = Make(stages, &now);
  ASSERT_EQ(s.Initialise(), Station::InitResult::kReady);
  // Both cases append to the same month's file, so the expected size grows from 1 to 2 and then 3.
  std::size_t records = 1;  // the header
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int disk = sim_.Plug("--blocks 8 --block-sectors 4");
    ASSERT_GT(disk, 0);
    s.OnDeviceArrival();
    s.StartAll();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Waits for the worker alone. WaitUntilReady would let the station take the results, and the
    // gap under test would be over.
    while (engine::AnySlotBusy() && std::chrono::steady_clock::now() < end) {
      channel_.PumpFor(std::chrono::milliseconds(20));
    }
    ASSERT_FALSE(engine::AnySlotBusy());
    c.between(s, disk);
    // Detection leaves the row to the run until the window has taken the run's results.
    EXPECT_EQ(s.rows().Row(0).text.ToUtf8Lossy(), kDoneText);
    ASSERT_TRUE(WaitUntilReady());
    const std::vector<fs::path> files = RecordFiles();
    ASSERT_EQ(files.size(), 1u);
    const auto rows = PythonCsvRows(files[0]);
    ASSERT_TRUE(rows.has_value());
    ASSERT_EQ(rows->size(), ++records);
    EXPECT_EQ(rows->back()[kResult], "produced");
    EXPECT_EQ(rows->back()[kLastText], kDoneText);
    // Leaves the station without a disk for the next case, so that its disk lands in row 0 again.
    // In the second case the disk is out already, Unplug returns false and no second removal is
    // reported.
    if (sim_.Unplug(disk)) s.OnDeviceRemoval();
  }
}

}  // namespace
}  // namespace station
