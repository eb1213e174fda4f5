#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/console/console_station.h"
#include "config/production_figures.h"
#include "engine/erase_task.h"
#include "engine/sim_disks.h"
#include "platform/gbk_text.h"
#include "platform/system.h"
#include "station/console_install.h"
#include "station/production_stages.h"
#include "station/station.h"

namespace {

namespace fs = std::filesystem;
using engine_test::SimDisks;
using station_test::ConsoleInstall;
using station_test::Lines;
using station_test::RowTexts;

TEST(ConsoleStation, FourSimulatedDisksAreErasedAtQuickScanAndEachRowPrintsItsTextsInOrder) {
  SimDisks sim;
  // 128 MB disks (the simulator's default geometry), large enough for every later stage.
  constexpr int kBlocks = 1024;
  for (int i = 0; i < 4; ++i) ASSERT_GT(sim.Plug("--blocks 1024 --block-sectors 256"), 0);
  ConsoleInstall console;
  console.WriteIni("[KVD40RB_IIR]\nSCAN_GRADE=0\nV_NAME=Prod\nP_NAME=Maker\n[PRODUCE]\nMONTH=7\n");
  std::string out;
  ASSERT_EQ(console.Run("start\nwait\nexit\n", out), 0) << out;
  const std::vector<std::string> lines = Lines(out);

  for (int row = 1; row <= 4; ++row) {
    SCOPED_TRACE("row " + std::to_string(row));
    const std::vector<std::string> texts = RowTexts(lines, row);
    // Detection: ready, then the disk's figures.
    ASSERT_GE(texts.size(), 3u);
    EXPECT_EQ(texts[0], "准备就绪");
    auto start = std::find(texts.begin(), texts.end(), "开始擦除");
    ASSERT_NE(start, texts.end());
    EXPECT_EQ(*(start - 1), "闪存数量:1片  闪存容量:128MB ");
    // The console prints progress at a reading pace: the stage's first text, its first and
    // last block's report, and between them some of the blocks' reports in order.
    std::vector<std::string> reports;
    for (int n = 0; n < kBlocks; ++n) {
      reports.push_back("已擦除" + std::to_string((100 * n + 200) / kBlocks) + "% 已扫描了" +
                        std::to_string(n + 1) + "块 坏块0");
    }
    const auto done = std::find(start, texts.end(), "全面擦除成功");
    ASSERT_NE(done, texts.end());
    const std::vector<std::string> printed(start + 1, done);
    ASSERT_GE(printed.size(), 2u);
    EXPECT_EQ(printed.front(), reports.front());
    EXPECT_EQ(printed.back(), reports.back());
    auto at = reports.begin();
    for (const std::string& p : printed) {
      at = std::find(at, reports.end(), p);
      ASSERT_NE(at, reports.end()) << p << " is no block's report, or out of order";
      ++at;
    }
    const std::vector<std::string> ending(done + 1, texts.end());
    const std::string missing = station::StageMissingText().ToUtf8().value_or("");
    if (!station::CProductionStages::HasFactStage()) {
      EXPECT_EQ(ending, (std::vector<std::string>{missing, "写入磁盘信息失败！"}));
    } else if (!station::CProductionStages::HasFormatStage()) {
      ASSERT_GE(ending.size(), 2u);
      EXPECT_EQ(ending.back(), "格式化失败！");
    } else {
      EXPECT_EQ(std::find(ending.begin(), ending.end(), "格式化失败！"), ending.end());
      EXPECT_EQ(std::find(ending.begin(), ending.end(), "写入磁盘信息失败！"), ending.end());
    }
  }
  for (int row = 5; row <= 16; ++row) {
    EXPECT_EQ(RowTexts(lines, row), std::vector<std::string>{}) << "a row without a disk shows nothing new: " << row;
  }
  // The exit stored the month: 7 and the disks that passed.
  std::ifstream ini(console.Ini());
  std::stringstream ss;
  ss << ini.rdbuf();
  const int produced = station::CProductionStages::HasFactStage() && station::CProductionStages::HasFormatStage() ? 4 : 0;
  const int month = config::TodayLocalDate().day == 1 ? 0 : 7;  // the month starts again on the 1st
  EXPECT_NE(ss.str().find("MONTH=" + std::to_string(month + produced)), std::string::npos) << ss.str();
  EXPECT_NE(ss.str().find("DAY=0"), std::string::npos) << ss.str();
}

TEST(ConsoleStation, ARefusedConfigurationPrintsInputErrorAndEndsWithStatusOne) {
  SimDisks sim;
  ConsoleInstall console;
  std::string out;
  EXPECT_EQ(console.Run("start\n", out), 1);
  EXPECT_EQ(out, "Input Error!\n");
  // The settings file is GBK: the reserved product word in its GBK bytes.
  console.WriteIni("[KVD40RB_IIR]\nV_NAME=" + platform::GbkText::FromUtf8("星碟")->bytes() +
                   "\nP_NAME=Maker\n");
  EXPECT_EQ(console.Run("start\n", out), 1);
  EXPECT_EQ(out, "Input Error!\n");
}

TEST(ConsoleStation, AnswersCommandsAndEndsAtTheEndOfItsInput) {
  SimDisks sim;
  ASSERT_GT(sim.Plug("--blocks 8 --block-sectors 4"), 0);
  ConsoleInstall console;
  console.WriteIni("[KVD40RB_IIR]\nV_NAME=Prod\nP_NAME=Maker\n[PRODUCE]\nMONTH=3\nDAY=2\n");
  std::string out;
  std::string err;
  ASSERT_EQ(console.Run("bogus 1\ninfo 1\ninfo 2\nstats\nclear\n", out, &err), 0);
  const std::vector<std::string> lines = Lines(out);
  auto at = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line); };
  const auto unknown = std::find_if(lines.begin(), lines.end(),
                                    [](const std::string& l) { return l.rfind("unknown command \"bogus 1\"", 0) == 0; });
  ASSERT_NE(unknown, lines.end());
  ASSERT_NE(at("设备1"), lines.end());
  EXPECT_NE(at("块的数量( 个 )：8"), lines.end());
  EXPECT_NE(at("FLASH的数量( 个 )：1"), lines.end());
  EXPECT_NE(at("固件版本：QM7140SECRAUTO  RuzUD202"), lines.end());
  EXPECT_NE(at("日生产量( 个 )：2"), lines.end());
  EXPECT_NE(at("月生产量( 个 )：3"), lines.end());
  EXPECT_NE(at("月生产量( 个 )：0"), lines.end()) << "clear";
  // Row 2 has no disk: its "属性" is disabled, so "info 2" is refused.
  EXPECT_EQ(at("设备2"), lines.end());
  EXPECT_NE(err.find("info 2: the button is disabled"), std::string::npos) << err;
  // The end of the input exits as "exit" does: the day's 2 reach the cleared month.
  EXPECT_NE(at(console::kEndOfInputLine), lines.end());
  const std::string ini = ConsoleInstall::ReadAll(console.Ini());
  EXPECT_NE(ini.find("DAY=0"), std::string::npos) << ini;
  EXPECT_NE(ini.find("MONTH=2"), std::string::npos) << ini;
}

TEST(ConsoleStation, OneRowStartsAloneAndACloseDuringItsRunIsIgnoredUntilTheRunEnds) {
  SimDisks sim;
  ASSERT_GT(sim.Plug("--blocks 64 --block-sectors 4"), 0);
  ASSERT_GT(sim.Plug("--blocks 64 --block-sectors 4"), 0);
  ConsoleInstall console;
  console.WriteIni("[KVD40RB_IIR]\nSCAN_GRADE=1\nV_NAME=Prod\nP_NAME=Maker\n[PRODUCE]\nMONTH=5\n");
  std::string out;
  std::string err;
  ASSERT_EQ(console.Run("start 2\nclose\nexit\n", out, &err), 0);
  const std::vector<std::string> lines = Lines(out);
  const std::vector<std::string> row1 = RowTexts(lines, 1);
  const std::vector<std::string> row2 = RowTexts(lines, 2);
  EXPECT_EQ(std::find(row1.begin(), row1.end(), "开始擦除"), row1.end()) << "row 1 was not started";
  ASSERT_NE(std::find(row2.begin(), row2.end(), "开始擦除"), row2.end());
  // Grade 1: the plain erase texts, the last block's among them, then the run went on to its
  // end.
  const auto erased = std::find(row2.begin(), row2.end(), "全面擦除成功");
  ASSERT_NE(erased, row2.end());
  EXPECT_EQ(*(erased - 1), "已擦除" + std::to_string(engine::ErasePercent(63, 64)) + "% ");
  EXPECT_NE(err.find("close: ignored while a slot runs"), std::string::npos) << err;
  EXPECT_NE(err.find("exit: the button is disabled"), std::string::npos) << err;
  // The input ended while the slot ran: the console waited and then exited as "exit" does.
  EXPECT_NE(std::find(lines.begin(), lines.end(), console::kEndOfInputLine), lines.end());
  EXPECT_NE(ConsoleInstall::ReadAll(console.Ini()).find("DAY=0"), std::string::npos);
}

// A console of an install that runs until its input is closed (at most a minute).
class RunningConsole {
 public:
  explicit RunningConsole(const ConsoleInstall& install) : out_file_(install.Dir() / "running-output.txt") {
    const std::string command = "timeout 60 '" + (install.Dir() / "qm7140-console").string() + "' > '" +
                                out_file_.string() + "' 2>&1";
    in_ = ::popen(command.c_str(), "w");
  }
  ~RunningConsole() { Finish(""); }
  // Waits until its output holds `line` as a whole line.
  bool WaitForLine(const std::string& line) {
    for (int i = 0; i < 300; ++i) {
      const std::vector<std::string> lines = Lines(ConsoleInstall::ReadAll(out_file_));
      if (std::find(lines.begin(), lines.end(), line) != lines.end()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // Gives it `input`, closes its input and waits for it; its status.
  int Finish(const std::string& input) {
    if (in_ == nullptr) return -1;
    std::fputs(input.c_str(), in_);
    const int status = ::pclose(in_);
    in_ = nullptr;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string Output() const { return ConsoleInstall::ReadAll(out_file_); }

 private:
  fs::path out_file_;
  std::FILE* in_ = nullptr;
};

// Bytes of every file of a folder and its sub-folders.
std::map<std::string, std::string> FolderBytes(const fs::path& folder) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    if (e.is_regular_file()) out[fs::relative(e.path(), folder).string()] = ConsoleInstall::ReadAll(e.path());
  }
  return out;
}

constexpr char kReadyRow1[] = "1: 闪存数量:1片  闪存容量:128MB ";

TEST(ConsoleStation, ASecondConsoleOnTheSameSettingsFolderRefusesToStart) {
  SimDisks sim;
  ASSERT_GT(sim.Plug("--blocks 1024 --block-sectors 256"), 0);
  ConsoleInstall console;
  console.WriteIni("[KVD40RB_IIR]\nSCAN_GRADE=0\nV_NAME=Prod\nP_NAME=Maker\n[PRODUCE]\nMONTH=7\n");
  RunningConsole first(console);
  ASSERT_TRUE(first.WaitForLine(kReadyRow1)) << first.Output();

  std::string out;
  std::string err;
  EXPECT_EQ(console.Run("start\nwait\nexit\n", out, &err), 1);
  EXPECT_NE(err.find("another station runs on the settings folder"), std::string::npos) << err;
  EXPECT_NE(err.find(console.Dir().string()), std::string::npos) << err;
  EXPECT_EQ(out.find("开始擦除"), std::string::npos) << out;
  EXPECT_EQ(first.Finish("close\n"), 0) << first.Output();
  EXPECT_NE(ConsoleInstall::ReadAll(console.Ini()).find("MONTH=7"), std::string::npos);
}

TEST(ConsoleStation, AConsoleBesideAnotherOnTheSameDisksSeesThemBusyAndTouchesNothing) {
  SimDisks sim;
  const int a = sim.Plug("--blocks 1024 --block-sectors 256");
  const int b = sim.Plug("--blocks 1024 --block-sectors 256");
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  const std::string ini = "[KVD40RB_IIR]\nSCAN_GRADE=0\nV_NAME=Prod\nP_NAME=Maker\n[PRODUCE]\nMONTH=7\n";
  ConsoleInstall holder;
  holder.WriteIni(ini);
  RunningConsole first(holder);
  ASSERT_TRUE(first.WaitForLine("2: 闪存数量:1片  闪存容量:128MB ")) << first.Output();
  const auto before = FolderBytes(sim.dir());

  ConsoleInstall beside;
  beside.WriteIni(ini);
  std::string out;
  ASSERT_EQ(beside.Run("start\nwait\nexit\n", out), 0) << out;
  const std::vector<std::string> lines = Lines(out);
  for (int row = 1; row <= 2; ++row) {
    SCOPED_TRACE("row " + std::to_string(row));
    const std::vector<std::string> texts = RowTexts(lines, row);
    EXPECT_NE(std::find(texts.begin(), texts.end(), "设备被其他工作站占用"), texts.end()) << out;
    EXPECT_EQ(std::find(texts.begin(), texts.end(), "开始擦除"), texts.end()) << out;
  }
  EXPECT_EQ(FolderBytes(sim.dir()), before) << "a disk of the other station was touched";
  const int month = config::TodayLocalDate().day == 1 ? 0 : 7;
  EXPECT_NE(ConsoleInstall::ReadAll(beside.Ini()).find("MONTH=" + std::to_string(month)), std::string::npos);
  EXPECT_EQ(first.Finish("close\n"), 0) << first.Output();
}

TEST(ConsoleStation, AnExitThatCannotStoreTheFiguresSaysSoWithTheMonthsFigure) {
  SimDisks sim;
  ASSERT_GT(sim.Plug("--blocks 8 --block-sectors 4"), 0);
  ConsoleInstall console;
  // The settings are read through a link to a file whose name leaves no room for the
  // temporary name a write needs beside it: reads work, every write fails, for root as well.
  const fs::path target = console.Ini().parent_path() / (std::string(250, 'K') + ".INI");
  std::ofstream(target) << "[KVD40RB_IIR]\nV_NAME=Prod\nP_NAME=Maker\n[PRODUCE]\nMONTH=7\nDAY=3\n";
  fs::create_symlink(target, console.Ini());
  const int month = config::TodayLocalDate().day == 1 ? 0 : 7;  // the month starts again on the 1st
  for (const char* input : {"exit\n", ""}) {
    SCOPED_TRACE(input);
    std::string out;
    EXPECT_EQ(console.Run(input, out), 0);
    const std::string notice = station::FiguresFailedText().ToUtf8Lossy() + std::to_string(month + 3);
    EXPECT_NE(out.find(notice + "\n"), std::string::npos) << out;
    EXPECT_NE(ConsoleInstall::ReadAll(target).find("MONTH=7\nDAY=3\n"), std::string::npos);
  }
}

// How the input ends and where the output goes; in every case both disks are produced, the
// month takes them and the record holds them.
struct EndingCase {
  const char* name;
  const char* input;
  const char* reader;        // shell command the output goes through; empty: a file
  bool prints_end_of_input;  // the reader keeps the end-of-input line
  friend void PrintTo(const EndingCase& c, std::ostream* os) { *os << c.name; }
};

class ConsoleEnding : public ::testing::TestWithParam<EndingCase> {};

TEST_P(ConsoleEnding, FinishesEveryDiskAndStoresTheMonth) {
  const EndingCase& c = GetParam();
  SimDisks sim;
  for (int i = 0; i < 2; ++i) ASSERT_GT(sim.Plug("--blocks 64 --block-sectors 64"), 0);
  ConsoleInstall console;
  console.WriteIni("[KVD40RB_IIR]\nSCAN_GRADE=0\nV_NAME=Prod\nP_NAME=Maker\n[PRODUCE]\nMONTH=7\n");
  std::string out;
  std::string err;
  EXPECT_EQ(console.Run(c.input, out, &err, c.reader), 0) << err;
  const std::vector<std::string> lines = Lines(out);
  EXPECT_EQ(std::find(lines.begin(), lines.end(), console::kEndOfInputLine) != lines.end(),
            c.prints_end_of_input)
      << out;
  const std::string ini = ConsoleInstall::ReadAll(console.Ini());
  const int month = config::TodayLocalDate().day == 1 ? 0 : 7;  // the month starts again on the 1st
  EXPECT_NE(ini.find("MONTH=" + std::to_string(month + 2)), std::string::npos) << ini;
  EXPECT_NE(ini.find("DAY=0"), std::string::npos) << ini;
  int produced = 0;
  for (const auto& entry : fs::directory_iterator(console.Ini().parent_path())) {
    if (entry.path().extension() != ".csv") continue;
    for (const std::string& line : Lines(ConsoleInstall::ReadAll(entry.path()))) {
      if (line.find(",produced,") != std::string::npos) ++produced;
    }
  }
  EXPECT_EQ(produced, 2);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, ConsoleEnding,
    ::testing::Values(EndingCase{"InputEndsAfterWait", "start\nwait\n", "", true},
                      EndingCase{"InputEndsWhileTheDisksRun", "start\n", "", true},
                      EndingCase{"OutputToHeadThenTheInputEnds", "start\nwait\n", "head -n 1", false},
                      EndingCase{"OutputToHeadThenExit", "start\nwait\nexit\n", "head -n 1", false},
                      EndingCase{"OutputClosedAtOnce", "start\nwait\nexit\n", "true", false}),
    [](const ::testing::TestParamInfo<EndingCase>& info) { return std::string(info.param.name); });

}  // namespace
