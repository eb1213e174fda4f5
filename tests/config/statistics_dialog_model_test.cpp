/*
 * Checks the production figures dialog through its model, without a window. The model reads and
 * clears figures through CProductionFigures, which works on the shared StationConfig and the INI
 * file, so the tests compare the displayed lines, the config fields and the file bytes. Initialise
 * comes first, as it supplies the daily count.
 */
#include "config/statistics_dialog_model.h"

#include <gtest/gtest.h>

#include <string>

#include "config/profile.h"
#include "config/test_files.h"

namespace config {
namespace {

using config_test::ReadFile;
using config_test::TempFolder;
using config_test::WriteFile;
using platform::GbkText;

// Members are built in declaration order, each from those above it, and SetUp runs after that. The
// clock is a lambda with a fixed date, so results do not depend on the day of the run.
class StatisticsDialog : public testing::Test {
 protected:
  void SetUp() override {
    WriteFile(ini, "[PRODUCE]\r\nMONTH=500\r\nDAY=0\r\n");
    config.MONTH = 500;
  }
  TempFolder folder;
  std::string ini = folder.File("KVD40RB.INI");
  StationConfig config;
  CProductionFigures figures{config, ini, [] { return LocalDate{2026, 12, 18}; }};
  CStatisticsDialogModel dialog{figures};
};

TEST_F(StatisticsDialog, ShowsTheDailyAndMonthlyFigures) {
  dialog.Initialise(3);
  EXPECT_EQ(dialog.daily_line(), QM_GBK("日生产量( 个 )：") + GbkText(std::string("3")));
  EXPECT_EQ(dialog.monthly_line(), QM_GBK("月生产量( 个 )：") + GbkText(std::string("500")));
  EXPECT_EQ(config.DAY, 3);
  EXPECT_EQ(dialog.title(), QM_GBK("生产信息"));
  EXPECT_EQ(dialog.ok_text(), QM_GBK("确定"));
  EXPECT_EQ(dialog.clear_text(), QM_GBK("清除"));
  EXPECT_EQ(CStatisticsDialogModel::ClearQuestion(), QM_GBK("确认要清除月生产记录吗？"));
  EXPECT_EQ(CStatisticsDialogModel::ClearCaption(), QM_GBK("信息"));
}

TEST_F(StatisticsDialog, CancelInTheClearQuestionChangesNothing) {
  dialog.Initialise(3);
  // Taken after Initialise, so the comparison covers the effect of Clear alone.
  const std::string before = ReadFile(ini);
  dialog.Clear(ClearAnswer::kCancel);
  EXPECT_EQ(config.MONTH, 500);
  EXPECT_EQ(config.DAY, 3);
  EXPECT_EQ(ReadFile(ini), before);
  EXPECT_EQ(dialog.monthly_line(), QM_GBK("月生产量( 个 )：") + GbkText(std::string("500")));
}

TEST_F(StatisticsDialog, OkClearsTheMonthOnly) {
  dialog.Initialise(3);
  dialog.Clear(ClearAnswer::kOk);
  EXPECT_EQ(dialog.monthly_line(), QM_GBK("月生产量( 个 )：") + GbkText(std::string("0")));
  EXPECT_EQ(dialog.daily_line(), QM_GBK("日生产量( 个 )：") + GbkText(std::string("3")));
  // The file keeps DAY=0 although the dialog shows 3: the daily count given to Initialise reaches
  // config.DAY but is not saved here.
  EXPECT_EQ(ReadFile(ini), "[PRODUCE]\r\nMONTH=0\r\nDAY=0\r\n");
}

}  // namespace
}  // namespace config
