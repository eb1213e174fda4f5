#include "config/dialogs/dialog_message.h"

namespace config {

const platform::GbkText& ApplicationTitle() { return QM_GBK("(沃睿捷核3号ZPL)工厂量产工具V2.0A"); }

}  // namespace config
