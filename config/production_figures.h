// CProductionFigures: the day's and the month's production over start-up, the statistics
// dialog and exit.
//
// The day's figure is the process-wide ProductionCount, which the workers increment and which
// this class never holds: callers pass its current value in. MONTH and DAY live in
// StationConfig and in section "PRODUCE" of the settings file. The date comes from an
// injectable source so that the month's reset on its first day can be tested.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "config/station_config.h"

namespace config {

struct LocalDate {
  int year = 0;
  int month = 0;  // 1 to 12
  int day = 0;    // 1 to 31
};
using TodaySource = std::function<LocalDate()>;

// Today's local date from the system clock.
LocalDate TodayLocalDate();

class CProductionFigures {
 public:
  CProductionFigures(StationConfig& config, std::string profile_path,
                     TodaySource today = TodayLocalDate);

  // Start-up, after LoadConfiguration: returns the value ProductionCount starts from (the
  // loaded DAY). On the first day of a month MONTH becomes 0 in memory and "0" is written to
  // the file, at every start-up that day.
  std::int32_t Startup();

  // The statistics dialog opens: DAY takes the current ProductionCount.
  void OpenDialog(std::int32_t production_count);
  // "清除" after the operator confirmed: MONTH becomes 0 in memory and in the file (the day's
  // figure stays). Returns the write's result.
  int ClearMonth();

  // The exit button: writes MONTH = production_count + MONTH (saturating at the 32-bit range)
  // and DAY = 0 to the file; memory follows. Non-zero when both writes succeeded.
  int Exit(std::int32_t production_count);

  // The figures the dialog shows: DAY as set by OpenDialog, MONTH.
  std::int32_t Daily() const { return config_.DAY; }
  std::int32_t Monthly() const { return config_.MONTH; }

 private:
  StationConfig& config_;
  std::string profile_path_;
  TodaySource today_;
};

}  // namespace config
