// The console station's side of the production record: the statistics lines and the one line
// it prints when the record folder cannot be written. The console runs in this process on
// simulated disks with its real stages.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/console/console_station.h"
#include "engine/sim_disks.h"
#include "platform/system.h"
#include "station/csv_oracle.h"
#include "station/station.h"

namespace {

namespace fs = std::filesystem;

class ConsoleRecord : public ::testing::Test {
 protected:
  ConsoleRecord() {
    std::string pattern = (platform::TempDirectory() / "qm-console-record-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) dir_ = pattern;
  }
  ~ConsoleRecord() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Runs the console on `input` with `ini` as its settings; its output lines.
  std::vector<std::string> Run(const std::string& ini, const std::string& input) {
    std::ofstream(dir_ / "KVD40RB.INI", std::ios::binary) << ini;
    const fs::path out_file = dir_ / "output.txt";
    std::FILE* out = std::fopen(out_file.c_str(), "w");
    EXPECT_NE(out, nullptr);
    if (out == nullptr) return {};
    std::istringstream in(input);
    console::ConsoleStation station((dir_ / "KVD40RB.INI").string(), out,
                                    console::ConsoleStation::Screen::kLines);
    EXPECT_EQ(station.Run(in), 0);
    std::fclose(out);
    std::ifstream f(out_file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(f, line);) lines.push_back(line);
    return lines;
  }

  static std::string Ini(const std::string& extra = "") {
    return "[KVD40RB_IIR]\nSCAN_GRADE=0\nV_NAME=Prod\nP_NAME=Maker\n" + extra;
  }

  // The number after `label` on the first line that starts with it, or -1.
  static int Figure(const std::vector<std::string>& lines, const std::string& label) {
    for (const std::string& l : lines) {
      if (l.rfind(label, 0) == 0) return std::stoi(l.substr(label.size()));
    }
    return -1;
  }

  engine_test::SimDisks sim_;
  fs::path dir_;
};

TEST_F(ConsoleRecord, StatsShowTheDaysRecordedRunsBesideTheDailyFigure) {
  for (int i = 0; i < 2; ++i) ASSERT_GT(sim_.Plug("--blocks 40 --block-sectors 4"), 0);
  const std::vector<std::string> lines = Run(Ini(), "start\nwait\nstats\nexit\n");
  const int passed = Figure(lines, "今日全天合格( 个 )：");
  const int failed = Figure(lines, "今日全天失败( 个 )：");
  ASSERT_GE(passed, 0);
  ASSERT_GE(failed, 0);
  EXPECT_EQ(passed + failed, 2) << "both runs are in the record";
  EXPECT_EQ(passed, Figure(lines, "日生产量( 个 )：")) << "the produced disks are the day's count";

  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dir_)) {
    if (e.path().extension() == ".csv") files.push_back(e.path());
  }
  ASSERT_EQ(files.size(), 1u);
  const auto rows = station_test::PythonCsvRows(files[0]);
  ASSERT_TRUE(rows.has_value());
  EXPECT_EQ(rows->size(), 3u);
}

TEST_F(ConsoleRecord, AFolderThatCannotBeWrittenPrintsOneLineAndProductionGoesOn) {
  for (int i = 0; i < 2; ++i) ASSERT_GT(sim_.Plug("--blocks 40 --block-sectors 4"), 0);
  std::ofstream(dir_ / "blocker") << "a file, not a folder";
  const fs::path folder = dir_ / "blocker" / "records";
  const std::vector<std::string> lines =
      Run(Ini("[RECORD]\nFOLDER=" + folder.string() + "\n"),
          "start\nwait\nagain 1\nagain 2\nwait\nstats\nexit\n");
  const std::string notice = station::RecordFailedText().ToUtf8Lossy() + folder.string();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), notice), 1);
  // Both rounds ran (the second confirmed row by row, as the disks had had their runs): each
  // row printed its erase twice.
  const auto erased = std::count(lines.begin(), lines.end(), "1: 开始擦除");
  EXPECT_EQ(erased, 2);
  EXPECT_EQ(Figure(lines, "今日全天合格( 个 )："), 0);
  EXPECT_EQ(Figure(lines, "今日全天失败( 个 )："), 0);
}

TEST_F(ConsoleRecord, StartAndARowsStartDoNotRunADiskThatHasHadItsRunAgain) {
  for (int i = 0; i < 2; ++i) ASSERT_GT(sim_.Plug("--blocks 40 --block-sectors 4"), 0);
  const std::vector<std::string> lines = Run(Ini(), "start\nwait\nstart\nstart 1\nwait\nstats\nexit\n");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "1: 开始擦除"), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "2: 开始擦除"), 1);
  const int passed = Figure(lines, "今日全天合格( 个 )：");
  const int failed = Figure(lines, "今日全天失败( 个 )：");
  EXPECT_EQ(passed + failed, 2) << "two runs in the record";
}

}  // namespace
