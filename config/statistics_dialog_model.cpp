/*
 * Keeps the dialog's two figure lines as finished text. Opening the dialog and a confirmed clear
 * both change the figures object first and rebuild the lines from it afterwards; in the other
 * order the lines would show the old numbers.
 */
#include "config/statistics_dialog_model.h"

#include <string>

namespace config {
namespace {

// The number follows the label directly: a value of 12 puts "12" right after the label's colon.
platform::GbkText WithNumber(const platform::GbkText& label, std::int32_t value) {
  return label + platform::GbkText(std::to_string(value));
}

}  // namespace

void CStatisticsDialogModel::Initialise(std::int32_t production_count) {
  figures_.OpenDialog(production_count);
  UpdateLines();
}

void CStatisticsDialogModel::Clear(ClearAnswer answer) {
  // Leaving here keeps both the figures and the lines as they were.
  if (answer != ClearAnswer::kOk) return;
  figures_.ClearMonth();
  UpdateLines();
}

void CStatisticsDialogModel::UpdateLines() {
  daily_line_ = WithNumber(QM_GBK("日生产量( 个 )："), figures_.Daily());
  monthly_line_ = WithNumber(QM_GBK("月生产量( 个 )："), figures_.Monthly());
}

const platform::GbkText& CStatisticsDialogModel::title() const { return QM_GBK("生产信息"); }
const platform::GbkText& CStatisticsDialogModel::ok_text() const { return QM_GBK("确定"); }
const platform::GbkText& CStatisticsDialogModel::clear_text() const { return QM_GBK("清除"); }
const platform::GbkText& CStatisticsDialogModel::ClearQuestion() {
  return QM_GBK("确认要清除月生产记录吗？");
}
const platform::GbkText& CStatisticsDialogModel::ClearCaption() { return QM_GBK("信息"); }

}  // namespace config
