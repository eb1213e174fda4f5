/*
 * Exercises the station from start-up to closing on simulated disks: loading and refusing
 * settings, labels, starting slots, device changes during a run, and the stored production
 * figures. Most tests write a settings file, build the station, require Initialise to return
 * kReady, start disks and pump until the station is ready again, then look at rows, counters and
 * the file. Production count, slot records and the device table are global state of the engine, so
 * several tests compare with a count taken beforehand. The parameterised suites repeat one such
 * course with different settings, disks or figures. The last two tests build the information
 * dialog's texts without a station.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <set>
#include <thread>

#include "config/ecc_limit.h"
#include "config/profile.h"
#include "config/station_config.h"
#include "engine/device_table.h"
#include "kestrel/device_problem.h"
#include "kestrel/kestrel.h"
#include "station/station_fixture.h"

namespace station {
namespace {

using station_test::EraseThenScripted;
using station_test::StationFixture;

// Opens the file anew on each call, so it sees what was really stored and not what the station
// holds in memory. The -1 for a missing key keeps it apart from a stored 0.
std::int32_t ReadIniInt(const std::string& path, const char* section, const char* key) {
  config::CProfile profile(path);
  std::int32_t value = -1;
  profile.ReadInt(section, key, -1, value);
  return value;
}

using StationStart = StationFixture;

// Covers a missing settings file and one that holds just two names; both must end the start with
// kInputError.
TEST_F(StationStart, ARefusedConfigurationEndsWithInputError) {
  EXPECT_EQ(MakeStation().Initialise(), Station::InitResult::kInputError) << "no settings file";
  WriteIni("[KVD40RB_IIR]\nV_NAME=Prod\nP_NAME=  vorel \n");
  EXPECT_EQ(MakeStation().Initialise(), Station::InitResult::kInputError);
}

// Starts on the first of December with a count for the day and one for the month. The day's 10 is
// carried into the production count, while the month's 500 is set to 0 in the file during
// Initialise, before any disk runs.
TEST_F(StationStart, InitialisationSetsCountLabelsEccLimitAndResetsTheMonthOnItsFirstDay) {
  WriteIni(ValidIni("SCAN_GRADE=2\n[PRODUCE]\nMONTH=500\nDAY=10\n"));
  // A value other than the expected 4, so the check below shows that Initialise sets the limit
  // itself.
  config::EccLimit.store(9);
  Station& s = MakeStation(nullptr, {2026, 12, 1});
  ASSERT_EQ(s.Initialise(), Station::InitResult::kReady);
  EXPECT_EQ(engine::ProductionCount.load(), 10);
  EXPECT_EQ(ReadIniInt(ini_path_, "PRODUCE", "MONTH"), 0);
  EXPECT_EQ(config::EccLimit.load(), 4);
  const StationLabels& l = s.labels();
  EXPECT_EQ(l.scan_type.ToUtf8(), std::string("扫描类型：全面扫描"));
  EXPECT_EQ(l.vid.ToUtf8(), std::string("VID: 1234"));
  EXPECT_EQ(l.pid.ToUtf8(), std::string("PID: 5678"));
  EXPECT_EQ(l.vendor.ToUtf8(), std::string("厂商信息: Maker"));
  EXPECT_EQ(l.product.ToUtf8(), std::string("产品型号: Prod"));
  EXPECT_EQ(l.title.ToUtf8(), std::string("(沃睿捷核3号ZPL)工厂量产工具V2.0A"));
  EXPECT_EQ(l.exit_button.ToUtf8(), std::string("退出"));
  EXPECT_TRUE(s.MainButtonsEnabled());
  for (int k = 0; k < engine::kSlotCount; ++k) {
    // Every slot has its worker from the start, whether or not a disk is there, and none of them
    // is busy.
    EXPECT_EQ(engine::WorkerCreated[k].load(), 1);
    EXPECT_EQ(engine::SlotBusy[k].load(), 0);
  }
}

// Problems are posted from outside the station and picked up by its gating timer. Each one must be
// passed on once and stay readable in the labels, first as plain text and then with its separate
// parts.
TEST_F(StationStart, ADeviceAccessProblemReachesTheStatusBarOnceOnTheNextTick) {
  struct Notices : Station::Listener {
    std::vector<std::string> lines;
    void MainButtonsChanged(bool) override {}
    void LabelsChanged() override {}
    // Keeps the lines in the order they come, so that a repeated notice would show in the size.
    void DeviceNotice(const platform::GbkText& line) override { lines.push_back(line.ToUtf8Lossy()); }
  } notices;
  WriteIni(ValidIni());
  Station& s = MakeStation();
  s.SetListener(&notices);
  ASSERT_EQ(s.Initialise(), Station::InitResult::kReady);
  // Collects anything still waiting, which the next line then throws away.
  s.OnGatingTimer();
  notices.lines.clear();  // whatever an earlier test of this process left behind
  kestrel::PostDeviceProblem("kestrel: cannot open /dev/sg2 (disk sdb): Permission denied.");
  s.OnGatingTimer();
  // The second tick must bring nothing new; the size of 1 below depends on it.
  s.OnGatingTimer();
  ASSERT_EQ(notices.lines.size(), 1u);
  EXPECT_EQ(notices.lines[0], "kestrel: cannot open /dev/sg2 (disk sdb): Permission denied.");
  EXPECT_EQ(s.labels().device_status.bytes(), notices.lines[0]);
  // The problem's kind and parts come along, for a front end that words it itself.
  kestrel::PostDeviceProblem({kestrel::DeviceProblemKind::kRawIoRefused, "kestrel: refused F6",
                              "/dev/sg3", "sdc", 0xF6, 0});
  s.OnGatingTimer();
  ASSERT_EQ(notices.lines.size(), 2u);
  EXPECT_EQ(notices.lines[1], "kestrel: refused F6");
  const DeviceProblemReport& p = s.labels().device_problem;
  // The C++ kind posted above arrives as the matching constant of the C interface.
  EXPECT_EQ(p.kind, KESTREL_PROBLEM_RAW_IO_REFUSED);
  EXPECT_EQ(p.node, "/dev/sg3");
  EXPECT_EQ(p.disk, "sdc");
  EXPECT_EQ(p.value, 0xF6);
}

// With grade 7 there is no name to show, so RefreshLabels must keep the label of grade 1 rather
// than blank it or read outside the table.
TEST_F(StationStart, AGradeOutsideTheTableLeavesTheScanLabelAlone) {
  WriteIni(ValidIni("SCAN_GRADE=1\n"));
  Station& s = MakeStation();
  ASSERT_EQ(s.Initialise(), Station::InitResult::kReady);
  ASSERT_EQ(s.labels().scan_type.ToUtf8(), std::string("扫描类型：低级扫描"));
  // Written straight into the loaded configuration, because a settings file with this grade is
  // refused at start.
  config::TheStationConfig().SCAN_GRADE = 7;
  s.RefreshLabels();
  EXPECT_EQ(s.labels().scan_type.ToUtf8(), std::string("扫描类型：低级扫描"));
}

TEST_F(StationStart, AGradeOutOfRangeRefusesTheStationAtStart) {
  WriteIni(ValidIni("SCAN_GRADE=7\n"));
  Station& s = MakeStation();
  EXPECT_EQ(s.Initialise(), Station::InitResult::kInputError);
  // The reason must name both the key and the value, so that the operator can find the line in the
  // file.
  EXPECT_NE(s.load_problem().find("SCAN_GRADE=7"), std::string::npos) << s.load_problem();
}

// What the settings name may change after the station started: every start checks again, and
// a refusal names the setting on the rows that would have started, without starting any.
struct ChangedSetting {
  // Used as the test's name suffix, so it may contain only letters and digits.
  const char* name;
  std::string ini_after;  // the whole settings file at Start; empty: as at start-up
  bool remove_patch;
  const char* row_text;
};

class StartChecksTheSettings : public StationFixture,
                               public ::testing::WithParamInterface<ChangedSetting> {};

// Starts with settings that are accepted, then spoils one of them and tries both ways of starting.
// No stage may run and the count must stand still, but the rows stay startable.
TEST_P(StartChecksTheSettings, ARefusedSettingStartsNoSlotAndNamesItselfOnTheRows) {
  const ChangedSetting& c = GetParam();
  ASSERT_GT(sim_.Plug("--blocks 64 --block-sectors 4"), 0);
  ASSERT_GT(sim_.Plug("--blocks 64 --block-sectors 4"), 0);
  const std::filesystem::path patch = ini_dir_ / "patch.txt";
  // The file must exist at start-up, or the settings would not be accepted in the first place.
  std::ofstream(patch) << "I:0x01";
  WriteIni(ValidIni("PATCH_FILE=" + patch.string() + "\n"));
  Station& s = MakeStation();
  ASSERT_EQ(s.Initialise(), Station::InitResult::kReady);
  if (!c.ini_after.empty()) WriteIni(c.ini_after);
  if (c.remove_patch) std::filesystem::remove(patch);
  const std::int32_t before = engine::ProductionCount.load();
  s.StartAll();
  // Row 1 is also tried by its own button, so both ways of starting go through the check.
  s.StartSlot(1);
  ASSERT_TRUE(WaitUntilReady());
  EXPECT_TRUE(stages_.SlotsThatRan().empty());
  EXPECT_EQ(engine::ProductionCount.load(), before);
  EXPECT_EQ(Text(0), c.row_text);
  EXPECT_EQ(Text(1), c.row_text);
  EXPECT_TRUE(s.rows().Row(0).start_enabled) << "the row may start once the setting is mended";
}

// The first case rewrites the settings with a VID of the right length whose letters are not
// hexadecimal digits. The second leaves the settings as they were and deletes the file they name.
INSTANTIATE_TEST_SUITE_P(
    Settings, StartChecksTheSettings,
    ::testing::Values(ChangedSetting{"VidInTheFile", "[KVD40RB_IIR]\nV_NAME=Prod\nP_NAME=Maker\nVID=ZZZZ\n", false, "参数错误：「VID」须为1到4位十六进制数字"},
                      ChangedSetting{"PatchFileGone", "", true, "参数错误：「PATCH_FILE」文件不存在"}),
    [](const ::testing::TestParamInfo<ChangedSetting>& info) { return std::string(info.param.name); });

struct StartCase {
  // How many disks are plugged in, which may be more than there are slots; slots_run is then the
  // smaller number.
  int devices;
  int slots_run;
};

class StartAllCases : public StationFixture, public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartAllCases, ResumesTheWorkersOfTheFirstSixteenDevicesFound) {
  const StartCase c = GetParam();
  for (int i = 0; i < c.devices; ++i) ASSERT_GT(sim_.Plug("--blocks 4 --block-sectors 4"), 0);
  WriteIni(ValidIni());
  Station& s = MakeStation();
  ASSERT_EQ(s.Initialise(), Station::InitResult::kReady);
  const std::int32_t before = engine::ProductionCount.load();
  s.StartAll();
  ASSERT_TRUE(WaitUntilReady());
  std::vector<int> ran = stages_.SlotsThatRan();
  // Workers finish in any order, so the list is sorted before it is compared. A slot that ran
  // twice would still show up as a repeated number.
  std::sort(ran.begin(), ran.end());
  std::vector<int> expected;
  for (int k = 0; k < c.slots_run; ++k) expected.push_back(k);
  EXPECT_EQ(ran, expected);
  EXPECT_EQ(engine::ProductionCount.load(), before + c.slots_run);
  for (int k = 0; k < engine::kSlotCount; ++k) {
    // Detection enabled the buttons of the devices it found; Start disabled the "..." of the
    // slots it started, and the end of their runs brought it back (it asks before a second run).
    const bool detected = k < std::min(c.devices, engine::kSlotCount);
    // With 17 disks, detected holds for the first 16 rows; with 3 it holds for rows 0 to 2 and
    // every other row must have its buttons off.
    EXPECT_EQ(s.rows().Row(k).start_enabled, detected) << k;
    EXPECT_EQ(s.rows().Row(k).info_enabled, detected) << k;
    EXPECT_EQ(engine::EntryRan(k), k < c.slots_run) << k;
  }
}

// No disk at all, a few, and one more than the sixteen that can be served.
INSTANTIATE_TEST_SUITE_P(Devices, StartAllCases,
                         ::testing::Values(StartCase{0, 0}, StartCase{3, 3}, StartCase{17, 16}));

// A disk detection refused: a flash the table does not know, a controller that refuses the
// descriptor. Each disk is judged on its own: the disks beside it are produced, it never is.
struct RefusedDisk {
  const char* name;
  const char* options;
  const char* row_text;
};

class StartRefusesWhatDetectionRefused : public StationFixture,
                                         public ::testing::WithParamInterface<RefusedDisk> {};

// The refused disk sits between two good ones, in row 1. StartAll must run slots 0 and 2 and leave
// its row alone, and its own button must do nothing.
TEST_P(StartRefusesWhatDetectionRefused, NeitherStartNorTheRowsButtonProducesIt) {
  const RefusedDisk c = GetParam();
  ASSERT_GT(sim_.Plug("--blocks 64 --block-sectors 4"), 0);
  ASSERT_GT(sim_.Plug(std::string("--blocks 64 --block-sectors 4 ") + c.options), 0);
  ASSERT_GT(sim_.Plug("--blocks 64 --block-sectors 4"), 0);
  WriteIni(ValidIni());
  Station& s = MakeStation();
  ASSERT_EQ(s.Initialise(), Station::InitResult::kReady);
  ASSERT_EQ(Text(1), c.row_text);
  ASSERT_FALSE(s.rows().Row(1).start_enabled);
  const std::int32_t before = engine::ProductionCount.load();
  s.StartAll();
  ASSERT_TRUE(WaitUntilReady());
  std::vector<int> ran = stages_.SlotsThatRan();
  std::sort(ran.begin(), ran.end());
  EXPECT_EQ(ran, (std::vector<int>{0, 2}));
  EXPECT_EQ(engine::ProductionCount.load(), before + 2);
  EXPECT_EQ(Text(1), c.row_text) << "the refused row keeps detection's verdict";
  // A confirmation answers the question about a second run; it does not override the refusal by
  // detection, so the result is kIgnored.
  EXPECT_EQ(s.StartSlot(1, Station::Repeat::kConfirmed), Station::SlotStart::kIgnored);
  ASSERT_TRUE(WaitUntilReady());
  ran = stages_.SlotsThatRan();
  std::sort(ran.begin(), ran.end());
  EXPECT_EQ(ran, (std::vector<int>{0, 2}));
  EXPECT_EQ(engine::ProductionCount.load(), before + 2);
}

// The second disk is expected to have an empty row text: when the descriptor is refused, the
// disabled start button is what tells the disk apart.
INSTANTIATE_TEST_SUITE_P(
    Detection, StartRefusesWhatDetectionRefused,
    ::testing::Values(RefusedDisk{"UnknownFlash", "--flash-id '11 22 33 44 00 00 00 00'",
                                  "主控检测通过，无FLASH。"},
                      RefusedDisk{"DescriptorRefused",
                                  "--flash-id '98 DA 84 A5 00 00 00 00' --refuse-descriptor", ""}),
    [](const ::testing::TestParamInfo<RefusedDisk>& info) { return std::string(info.param.name); });

using StationRun = StationFixture;

// Holds a worker in its erase and tries everything that must wait for it: the main buttons,
// closing, exiting and a second start of the same slot. After the release, each of these works
// again.
TEST_F(StationRun, WhileASlotRunsTheMainButtonsCloseAndExitAreRefused) {
  sim_.Plug("--blocks 4 --block-sectors 4");
  WriteIni(ValidIni());
  std::atomic<bool> in_run{false};
  std::atomic<bool> release{false};
  // Runs on the worker's thread, so both flags are atomic. The worker stays in the loop until the
  // test sets release.
  stages_.during_erase = [&](int) {
    in_run = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  Station& s = MakeStation();
  ASSERT_EQ(s.Initialise(), Station::InitResult::kReady);
  ASSERT_TRUE(s.MayClose());
  s.StartAll();
  // Checked before any message or timer is handled: StartAll itself must close the gate.
  EXPECT_FALSE(s.MainButtonsEnabled()) << "gated at once";
  EXPECT_FALSE(s.MayClose());
  ASSERT_TRUE(PumpUntil([&] { return in_run.load(); }));
  s.OnGatingTimer();
  EXPECT_FALSE(s.MainButtonsEnabled());
  EXPECT_FALSE(s.RequestClose());
  EXPECT_FALSE(s.Exit());
  EXPECT_EQ(s.ending(), Station::Ending::kRunning);
  s.StartSlot(0);  // the running slot is not started twice
  release = true;
  ASSERT_TRUE(WaitUntilReady());
  // One run makes three stage calls; had the extra StartSlot taken effect, there would be more.
  EXPECT_EQ(stages_.Calls(0).size(), 3u);
  EXPECT_TRUE(s.MayClose());
  EXPECT_TRUE(s.rows().Row(0).start_enabled) << "back once the run ended";
  s.OnDeviceArrival();
  EXPECT_TRUE(s.rows().Row(0).start_enabled);
  // A slot starts again from its own button, on the device of the last enumeration, once the
  // operator has confirmed a second run of the disk.
  EXPECT_EQ(s.StartSlot(0), Station::SlotStart::kAskFirst);
  EXPECT_EQ(s.StartSlot(0, Station::Repeat::kConfirmed), Station::SlotStart::kStarted);
  ASSERT_TRUE(WaitUntilReady());
  EXPECT_EQ(stages_.SlotsThatRan(), (std::vector<int>{0, 0}));
  EXPECT_TRUE(s.RequestClose());
  EXPECT_EQ(s.ending(), Station::Ending::kClosed);
}

// While it lives, threads created without attributes ask for a stack no system can give, so
// their creation fails.
class NoNewThreads {
 public:
  // Changes the default of the whole process, so keep the object's life as short as possible. The
  // previous default is saved first, because the destructor has to put it back.
  NoNewThreads() {
    ::pthread_getattr_default_np(&saved_);
    // The stack size asked for below is 2 to the power of 46 bytes, or 64 TiB. The attribute
    // object can be destroyed straight after, since its values have been taken over as the
    // default.
    pthread_attr_t huge;
    ::pthread_attr_init(&huge);
    ::pthread_attr_setstacksize(&huge, std::size_t{1} << 46);
    ::pthread_setattr_default_np(&huge);
    ::pthread_attr_destroy(&huge);
  }
  // Restores the default before destroying the saved attributes, as the restore still reads them.
  ~NoNewThreads() {
    ::pthread_setattr_default_np(&saved_);
    ::pthread_attr_destroy(&saved_);
  }

 private:
  pthread_attr_t saved_;
};

// Slot 0 runs once and its worker ends; making the next worker then fails. The row must keep the
// failure text and stay off through later detections and starts, while the other slot works on.
TEST_F(StationRun, ASlotWhoseWorkerCouldNotBeCreatedKeepsItsTextThroughDetection) {
  ASSERT_GT(sim_.Plug("--blocks 4 --block-sectors 4"), 0);
  ASSERT_GT(sim_.Plug("--blocks 4 --block-sectors 4"), 0);
  WriteIni(ValidIni());
  Station& s = MakeStation();
  ASSERT_EQ(s.Initialise(), Station::InitResult::kReady);
  s.StartSlot(0);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // WorkerCreated drops to 0 when the worker has ended after its run. From then on the create
  // timer tries to make a new one, which is the moment this test needs.
  while (engine::WorkerCreated[0].load() != 0 && std::chrono::steady_clock::now() < end) {
    channel_.PumpFor(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(engine::WorkerCreated[0].load(), 0);
  {
    // The inner scope limits the failure to this one timer call; threads can be created again
    // after it.
    NoNewThreads no_threads;
    s.OnCreateTimer();
  }
  ASSERT_EQ(Text(0), WorkerFailedText().ToUtf8().value_or(""));
  ASSERT_TRUE(WaitUntilReady()) << "a slot without a thread counts as ready";

  // The second round shows that the text survives repeated detections and not just the first.
  for (int round = 0; round < 2; ++round) {
    s.OnDeviceArrival();
    EXPECT_EQ(Text(0), WorkerFailedText().ToUtf8().value_or("")) << round;
    EXPECT_FALSE(s.rows().Row(0).start_enabled) << round;
    EXPECT_TRUE(s.rows().Row(1).start_enabled) << "the other disk is offered as before";
  }
  s.StartAll();
  ASSERT_TRUE(WaitUntilReady());
  // The 0 is from the run before the failure; StartAll added slot 1 alone.
  EXPECT_EQ(stages_.SlotsThatRan(), (std::vector<int>{0, 1}));
  EXPECT_EQ(Text(0), WorkerFailedText().ToUtf8().value_or(""));
}

// Another disk is pulled while slot 0 is erasing. Detection rebuilds the device table, but must
// neither close nor replace the handle the running worker is using.
TEST_F(StationRun, ARemovalInTheMiddleOfARunLeavesTheSlotItsDevice) {
  sim_.Plug("--blocks 3000 --block-sectors 4");
  const int other = sim_.Plug("--blocks 4 --block-sectors 4");
  WriteIni(ValidIni("SCAN_GRADE=0\n"));
  EraseThenScripted stages;
  Station& s = MakeStation(&stages);
  ASSERT_EQ(s.Initialise(), Station::InitResult::kReady);
  s.StartSlot(0);
  // Waits for the text that reports 10% erased, so the removal falls in the middle of the erase.
  // The many blocks of the first disk leave it enough work to still be running then.
  ASSERT_TRUE(PumpUntil([&] { return Text(0).rfind("已擦除10%", 0) == 0; }));
  ::DeviceHandle running = engine::DeviceHandle(0);
  ASSERT_TRUE(sim_.Unplug(other));
  s.OnDeviceRemoval();
  // Removal closes all devices, then detects: the table holds the disk still there, which is
  // the running slot's very device, left to its run.
  EXPECT_EQ(engine::DeviceCount(), 1);
  // The table's entry need only mean the same device, whereas the slot must still hold the
  // identical handle it started with. After the run the two are expected to be equal.
  EXPECT_TRUE(engine::SameDevice(engine::TableEntry(0), running));
  EXPECT_EQ(engine::DeviceHandle(0), running);
  ASSERT_TRUE(WaitUntilReady());
  const auto& texts = log_.texts[0];
  EXPECT_NE(std::find(texts.begin(), texts.end(), "全面擦除成功"), texts.end());
  // With grade 0 the scan stage is not among the calls.
  EXPECT_EQ(stages.Calls(0), (std::vector<std::string>{"erase", "fact", "format"}));
  EXPECT_EQ(engine::SlotRecords[0].BadBlockCount.load(), 0);
  EXPECT_EQ(engine::DeviceHandle(0), engine::TableEntry(0)) << "after its run the slot has the table's entry";
}

// The erase is refused and ends the run. Two texts follow each other, the erase's own refusal and
// then the final one, and no later stage is called.
TEST_F(StationRun, AWriteProtectedDiskEndsWithTheWriteProtectText) {
  sim_.Plug("--blocks 16 --block-sectors 4 --write-protect");
  WriteIni(ValidIni());
  EraseThenScripted stages;
  Station& s = MakeStation(&stages);
  ASSERT_EQ(s.Initialise(), Station::InitResult::kReady);
  s.StartAll();
  ASSERT_TRUE(WaitUntilReady());
  const auto& texts = log_.texts[0];
  // Guards the look at the last but one text below.
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ(texts[texts.size() - 2], "写保护！无法进行擦除.");
  EXPECT_EQ(texts.back(), "写保护！无法进行数据写入.");
  EXPECT_EQ(s.rows().Row(0).position, 0);
  EXPECT_EQ(stages.Calls(0), (std::vector<std::string>{"erase"}));
}

// Closing and exiting must both add the day's count to MONTH and set DAY to 0. The figures go on
// from one station to the next: 500 + 13 = 513 on closing, then 513 + 3 = 516 on exit.
TEST_F(StationRun, ExitAndCloseBothStoreTheRunsCountIntoTheMonth) {
  for (int i = 0; i < 3; ++i) sim_.Plug("--blocks 4 --block-sectors 4");
  WriteIni(ValidIni("[PRODUCE]\nMONTH=500\nDAY=10\n"));
  {
    Station& s = MakeStation();
    ASSERT_EQ(s.Initialise(), Station::InitResult::kReady);
    s.StartAll();
    ASSERT_TRUE(WaitUntilReady());
    const StatisticsTexts t = s.OpenStatistics();
    EXPECT_EQ(t.title.ToUtf8(), std::string("生产信息"));
    // 10 from the file and 3 produced now. The monthly figure still reads 500, because the day is
    // added when the station ends.
    EXPECT_EQ(t.daily.ToUtf8(), std::string("日生产量( 个 )：13"));
    EXPECT_EQ(t.monthly.ToUtf8(), std::string("月生产量( 个 )：500"));
    EXPECT_TRUE(s.RequestClose());
    EXPECT_EQ(s.ending(), Station::Ending::kClosed);
  }
  EXPECT_EQ(ReadIniInt(ini_path_, "PRODUCE", "MONTH"), 513) << "the close box stores as the exit does";
  EXPECT_EQ(ReadIniInt(ini_path_, "PRODUCE", "DAY"), 0);

  // A second station on the same settings file, which begins with what the first one stored.
  Station& s = MakeStation();
  ASSERT_EQ(s.Initialise(), Station::InitResult::kReady);
  s.StartAll();
  ASSERT_TRUE(WaitUntilReady());
  EXPECT_EQ(engine::ProductionCount.load(), 3) << "the close stored DAY=0";
  ASSERT_TRUE(s.Exit());
  EXPECT_EQ(s.ending(), Station::Ending::kExited);
  EXPECT_EQ(ReadIniInt(ini_path_, "PRODUCE", "MONTH"), 516);
  EXPECT_EQ(ReadIniInt(ini_path_, "PRODUCE", "DAY"), 0);
  EXPECT_EQ(engine::DeviceCount(), 0) << "exit closes all devices";
}

// Figures near the 32-bit limit: every disk's count stops at the largest value, and so does
// the month the exit stores.
struct FigureCase {
  // Both figures are written to the settings file before the start; disks is how many are produced
  // on top of them.
  std::int32_t day;
  std::int32_t month;
  int disks;
  std::int32_t daily;        // the statistics' daily figure after the run
  std::int32_t month_after;  // MONTH in the file after exit
  friend void PrintTo(const FigureCase& c, std::ostream* os) {
    *os << "DAY " << c.day << ", MONTH " << c.month << ", " << c.disks << " disks";
  }
};

class FiguresAtTheLimit : public StationFixture, public ::testing::WithParamInterface<FigureCase> {};

// Each disk adds one to the day's count, and the exit adds that count to the month. Both sums must
// stop at 2147483647, since wrapping would turn them negative.
TEST_P(FiguresAtTheLimit, CountsStopAtTheLargestValueInsteadOfWrapping) {
  const FigureCase c = GetParam();
  for (int i = 0; i < c.disks; ++i) ASSERT_GT(sim_.Plug("--blocks 4 --block-sectors 4"), 0);
  WriteIni(ValidIni("[PRODUCE]\nMONTH=" + std::to_string(c.month) + "\nDAY=" + std::to_string(c.day) + "\n"));
  Station& s = MakeStation();
  ASSERT_EQ(s.Initialise(), Station::InitResult::kReady);
  s.StartAll();
  ASSERT_TRUE(WaitUntilReady());
  EXPECT_EQ(engine::ProductionCount.load(), c.daily);
  EXPECT_EQ(s.OpenStatistics().daily.ToUtf8(), "日生产量( 个 )：" + std::to_string(c.daily));
  ASSERT_TRUE(s.Exit());
  EXPECT_EQ(ReadIniInt(ini_path_, "PRODUCE", "MONTH"), c.month_after);
  EXPECT_EQ(ReadIniInt(ini_path_, "PRODUCE", "DAY"), 0);
}

// In the second case the first disk reaches the limit, the next two change nothing, and 5 plus the
// limit is cut to the limit. In the third the day is an ordinary 10 + 1 = 11 and only the month is
// cut. The last lands exactly on the limit with its second disk.
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
INSTANTIATE_TEST_SUITE_P(
    Limits, FiguresAtTheLimit,
    ::testing::Values(FigureCase{kMax, 0, 2, kMax, kMax}, FigureCase{kMax - 1, 5, 3, kMax, kMax},
                      FigureCase{10, kMax, 1, 11, kMax}, FigureCase{kMax - 2, 0, 2, kMax, kMax}),
    [](const ::testing::TestParamInfo<FigureCase>& info) {
      // Test names must be unique and made of letters, digits and underscores; the figures are not
      // negative, so no minus sign gets in.
      return "Day" + std::to_string(info.param.day) + "Month" + std::to_string(info.param.month) +
             "Disks" + std::to_string(info.param.disks);
    });

// Clearing sets the month to 0 in the file at once and leaves the day's 1 alone. The exit then
// adds that day, so MONTH ends as 1 and not as 41.
TEST_F(StationRun, ClearingTheMonthKeepsTheDailyFigure) {
  sim_.Plug("--blocks 4 --block-sectors 4");
  WriteIni(ValidIni("[PRODUCE]\nMONTH=40\n"));
  Station& s = MakeStation();
  ASSERT_EQ(s.Initialise(), Station::InitResult::kReady);
  s.StartAll();
  ASSERT_TRUE(WaitUntilReady());
  s.OpenStatistics();
  const StatisticsTexts t = s.ClearMonth();
  EXPECT_EQ(t.daily.ToUtf8(), std::string("日生产量( 个 )：1"));
  EXPECT_EQ(t.monthly.ToUtf8(), std::string("月生产量( 个 )：0"));
  EXPECT_EQ(ReadIniInt(ini_path_, "PRODUCE", "MONTH"), 0);
  ASSERT_TRUE(s.Exit());
  EXPECT_EQ(ReadIniInt(ini_path_, "PRODUCE", "MONTH"), 1);
}

// Fills the global record of one slot by hand and compares the dialog line by line. Slot 2 is
// titled as device 3, because titles count from 1.
TEST(DiskInfo, ShowsTheRecordOfTheSlotLineByLine) {
  engine::SlotRecord& r = engine::SlotRecords[2];
  r.FlashCount = 2;
  r.BlocksPerFlash = 4096;
  // 256 sectors of 512 bytes are 128 KB, the block size expected below.
  r.BlockSectors = 256;
  r.FlashType = 1;
  r.BadBlockCount = 7;
  // 3725 seconds are 3600 + 120 + 5, shown as 01 : 02 : 05.
  r.Elapsed = 3725;
  const DiskInfoTexts t = DiskInfo(2);
  EXPECT_EQ(t.title.ToUtf8(), std::string("设备3"));
  const char* expected[] = {"块的数量( 个 )：4096", "FLASH的数量( 个 )：2", "坏块数量( 块 )：7",
                            "块的大小( KB ): 128", "FLASH的容量: 1GB ",
                            "间隔时间( 小时：分钟：秒 )：01 : 02 : 05",
                            "固件版本：QM7140SECRAUTO  RuzUD202"};
  // Runs over the dialog's own lines, so the list above needs an entry for each of them.
  for (std::size_t i = 0; i < t.lines.size(); ++i) EXPECT_EQ(t.lines[i].ToUtf8(), std::string(expected[i]));
  // 90061 seconds are a full day of 86400 and 3661 more. The day is dropped and 01 : 01 : 01
  // remains.
  EXPECT_EQ(FormatElapsed(90061).ToUtf8(), std::string("01 : 01 : 01")) << "hours within the day";
}

// The node is empty before any enumeration. With one disk found, slot 0 names it and slot 1 still
// has nothing to name.
TEST(DiskInfo, NamesTheNodeOfTheSlotsDiskAndNothingWithoutOne) {
  engine_test::SimDisks sim;
  EXPECT_TRUE(DiskInfo(0).node.empty());
  const int disk = sim.Plug("--blocks 8 --block-sectors 4");
  ASSERT_EQ(engine::EnumerateDevices(), 1);
  EXPECT_EQ(DiskInfo(0).node.ToUtf8(), "设备节点：" + engine_test::SimDisks::Name(disk));
  EXPECT_TRUE(DiskInfo(1).node.empty());
}

}  // namespace
}  // namespace station
