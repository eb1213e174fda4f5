/*
 * Drives the daily and monthly production figures through start-up, dialog, clear and exit against
 * a real settings file in a temporary folder. The fixture writes the file, loads MONTH and DAY
 * into a StationConfig and keeps the count that Startup returns; a test adds produced disks to
 * that count and hands it to OpenDialog or Exit. The tests then read the file back, because what
 * is stored, and when, matters as much as the figures shown. The date is passed in as a function,
 * so the first of the month can be tested on any day.
 */
#include "config/production_figures.h"

#include <gtest/gtest.h>

#include <string>

#include "config/profile.h"
#include "config/test_files.h"

namespace config {
namespace {

using config_test::ReadFile;
using config_test::TempFolder;
using config_test::WriteFile;

class Figures : public testing::Test {
 protected:
  // A station started on `day` of December 2026 with the file's figures.
  CProductionFigures Start(int day, const std::string& produce) {
    // The file is written afresh on each call, so a second Start in one test begins from its own
    // `produce` text and not from what the first one stored.
    WriteFile(ini, "[KVD40RB_IIR]\r\nV_NAME=Falcon\r\n[PRODUCE]\r\n" + produce);
    config.MONTH = 0;
    config.DAY = 0;
    CProfile profile(ini);
    ReadConfigKey(profile, ConfigKey::MONTH, config);
    ReadConfigKey(profile, ConfigKey::DAY, config);
    CProductionFigures figures(config, ini, [day] { return LocalDate{2026, 12, day}; });
    production_count = figures.Startup();
    return figures;
  }
  // Reads through a new CProfile, so the result is what the file holds and not what config
  // remembers. A missing or empty key gives -1.
  std::int32_t FileValue(const char* key) {
    std::int32_t value = -999;
    CProfile(ini).ReadInt(kSectionProduce, key, -1, value);
    return value;
  }
  TempFolder folder;
  std::string ini = folder.File("KVD40RB.INI");
  StationConfig config;
  std::int32_t production_count = -1;
};

TEST_F(Figures, TheFirstDayOfAMonthClearsTheMonthAtEveryStartUp) {
  Start(1, "MONTH=500\r\nDAY=0\r\n");
  EXPECT_EQ(config.MONTH, 0);
  EXPECT_EQ(FileValue("MONTH"), 0) << "before any disk is produced";
  CProfile(ini).WriteInt(kSectionProduce, "MONTH", 7);
  Start(1, "MONTH=7\r\nDAY=0\r\n");
  EXPECT_EQ(FileValue("MONTH"), 0) << "a second start-up that day clears again";
  Start(2, "MONTH=500\r\nDAY=0\r\n");
  EXPECT_EQ(config.MONTH, 500);
  EXPECT_EQ(FileValue("MONTH"), 500);
}

TEST_F(Figures, ProducedDisksReachTheMonthAtExit) {
  CProductionFigures figures = Start(15, "MONTH=40\r\nDAY=0\r\n");
  EXPECT_EQ(production_count, 0);
  // Three disks on a count that began at 0: Daily shows 3 at once, while the month stays 40 until
  // Exit stores 40 + 3 = 43.
  production_count += 3;
  figures.OpenDialog(production_count);
  EXPECT_EQ(figures.Daily(), 3);
  EXPECT_EQ(figures.Monthly(), 40);
  EXPECT_EQ(FileValue("MONTH"), 40) << "the dialog stores nothing";
  figures.Exit(production_count);
  EXPECT_EQ(FileValue("MONTH"), 43);
  EXPECT_EQ(FileValue("DAY"), 0);
}

TEST_F(Figures, ClearThenProduceTwoStoresTwo) {
  CProductionFigures figures = Start(15, "MONTH=40\r\nDAY=0\r\n");
  figures.OpenDialog(production_count);
  EXPECT_NE(figures.ClearMonth(), 0);
  EXPECT_EQ(figures.Monthly(), 0);
  EXPECT_EQ(FileValue("MONTH"), 0);
  // The clear has already put 0 in the file, so Exit adds the two disks to 0 and not to the 40
  // read at start-up.
  production_count += 2;
  figures.Exit(production_count);
  EXPECT_EQ(FileValue("MONTH"), 2);
  EXPECT_EQ(FileValue("DAY"), 0);
}

TEST_F(Figures, ClearKeepsTheDailyFigure) {
  CProductionFigures figures = Start(15, "MONTH=40\r\nDAY=0\r\n");
  production_count += 5;
  figures.OpenDialog(production_count);
  figures.ClearMonth();
  EXPECT_EQ(figures.Daily(), 5);
  EXPECT_EQ(figures.Monthly(), 0);
}

TEST_F(Figures, ClosingWithoutExitStoresNothing) {
  CProductionFigures figures = Start(15, "MONTH=40\r\nDAY=0\r\n");
  const std::string before = ReadFile(ini);
  production_count += 4;
  figures.OpenDialog(production_count);
  EXPECT_EQ(ReadFile(ini), before);
}

TEST_F(Figures, AHandEditedDayStartsTheDailyFigure) {
  CProductionFigures figures = Start(15, "MONTH=100\r\nDAY=10\r\n");
  EXPECT_EQ(production_count, 10);
  // Startup handed back DAY as the first count, so Exit adds those 10 disks as well: 100 + 10 + 1
  // = 111. DAY is then set to 0, which keeps the next start from counting them again.
  production_count += 1;
  figures.Exit(production_count);
  EXPECT_EQ(FileValue("MONTH"), 111);
  EXPECT_EQ(FileValue("DAY"), 0);
  EXPECT_EQ(ReadFile(ini), "[KVD40RB_IIR]\r\nV_NAME=Falcon\r\n[PRODUCE]\r\nMONTH=111\r\nDAY=0\r\n");
}

TEST_F(Figures, TheMonthSaturatesInsteadOfWrapping) {
  CProductionFigures figures = Start(15, "MONTH=2147483600\r\nDAY=0\r\n");
  // 2147483600 + 100 is 53 more than a signed 32-bit number can hold, so the stored month stops at
  // the maximum.
  figures.Exit(100);
  EXPECT_EQ(FileValue("MONTH"), 2147483647);
}

TEST(TodayLocalDate, IsADateOfThisCentury) {
  LocalDate today = TodayLocalDate();
  EXPECT_GE(today.year, 2000);
  EXPECT_GE(today.month, 1);
  EXPECT_LE(today.month, 12);
  EXPECT_GE(today.day, 1);
  EXPECT_LE(today.day, 31);
}

}  // namespace
}  // namespace config
