/*
 * Keeps the DAY and MONTH production counts in the station configuration and writes them to the
 * settings file. Startup hands back the stored DAY, OpenDialog puts the running count into DAY in
 * memory only, and Exit adds the final count to MONTH and clears DAY. The date comes from a
 * replaceable source.
 */
#include "config/production_figures.h"

#include <ctime>
#include <limits>
#include <utility>

#include "config/profile.h"

namespace config {

LocalDate TodayLocalDate() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  if (::localtime_r(&now, &local) == nullptr) return LocalDate{};
  // tm_year counts from 1900 and tm_mon from 0, so both are shifted to calendar values.
  return LocalDate{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

CProductionFigures::CProductionFigures(StationConfig& config, std::string profile_path,
                                       TodaySource today)
    : config_(config), profile_path_(std::move(profile_path)), today_(std::move(today)) {
  if (!today_) today_ = TodayLocalDate;
}

std::int32_t CProductionFigures::Startup() {
  if (today_().day == 1) {
    config_.MONTH = 0;
    WriteConfigKey(CProfile(profile_path_), ConfigKey::MONTH, config_);
  }
  return config_.DAY;
}

void CProductionFigures::OpenDialog(std::int32_t production_count) {
  config_.DAY = production_count;
}

int CProductionFigures::ClearMonth() {
  config_.MONTH = 0;
  return WriteConfigKey(CProfile(profile_path_), ConfigKey::MONTH, config_);
}

int CProductionFigures::Exit(std::int32_t production_count) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();
  // Added in 64 bits so that the sum cannot overflow before clamping: 2147483647 plus 1 is stored
  // as 2147483647.
  std::int64_t month = static_cast<std::int64_t>(production_count) + config_.MONTH;
  if (month > kMax) month = kMax;
  if (month < kMin) month = kMin;
  config_.MONTH = static_cast<std::int32_t>(month);
  config_.DAY = 0;
  CProfile profile(profile_path_);
  const int month_written = WriteConfigKey(profile, ConfigKey::MONTH, config_);
  const int day_written = WriteConfigKey(profile, ConfigKey::DAY, config_);
  return month_written != 0 && day_written != 0 ? 1 : 0;
}

}  // namespace config
