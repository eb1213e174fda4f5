// CStatisticsDialogModel: the logic of the production statistics dialog ("生产信息"), with its
// texts as data; the window layer binds them to its controls and asks the clear question with
// a message box.
#pragma once

#include <cstdint>

#include "config/production_figures.h"
#include "platform/gbk_text.h"

namespace config {

enum class ClearAnswer { kOk, kCancel };

class CStatisticsDialogModel {
 public:
  explicit CStatisticsDialogModel(CProductionFigures& figures) : figures_(figures) {}

  // Dialog initialisation: DAY takes ProductionCount, the lines show DAY and MONTH.
  void Initialise(std::int32_t production_count);

  // "清除": the front end asks ClearQuestion() with caption ClearCaption() and the buttons OK
  // and Cancel, and passes the answer. OK clears MONTH in memory and in the file and updates
  // the monthly line; Cancel changes nothing.
  void Clear(ClearAnswer answer);

  const platform::GbkText& title() const;         // string 110
  const platform::GbkText& daily_line() const { return daily_line_; }      // control 1009
  const platform::GbkText& monthly_line() const { return monthly_line_; }  // control 1010
  const platform::GbkText& ok_text() const;       // button 1, string 113
  const platform::GbkText& clear_text() const;    // button 1063, string 114
  static const platform::GbkText& ClearQuestion();  // string 122
  static const platform::GbkText& ClearCaption();   // string 121

 private:
  void UpdateLines();

  CProductionFigures& figures_;
  platform::GbkText daily_line_;
  platform::GbkText monthly_line_;
};

}  // namespace config
