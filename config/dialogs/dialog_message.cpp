/*
 * Supplies the application title, the save-failure text and the input-error message, so that
 * dialogs word these the same way.
 */
#include "config/dialogs/dialog_message.h"

#include "config/load_configuration.h"

namespace config {

const platform::GbkText& ApplicationTitle() { return QM_GBK("(沃睿捷核3号ZPL)工厂量产工具V2.0A"); }

const platform::GbkText& SaveFailedText() {
  return QM_GBK("保存参数到配置文件(KVD40RB.INI)时发生错误，\n请重新设置参数并保存！");
}

DialogMessage InputErrorMessage(const platform::GbkText& text) {
  return {MessageKind::kMessageDlg, text, platform::GbkText(kInputErrorText), {}};
}

}  // namespace config
