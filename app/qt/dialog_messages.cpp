#include "app/qt/dialog_messages.h"

#include <QMessageBox>

#include "app/qt/gbk_qt.h"
#include "app/qt/message_dlg.h"

void ShowDialogMessages(QWidget* parent, const config::DialogMessages& messages) {
  for (const config::DialogMessage& m : messages) {
    if (m.kind == config::MessageKind::kMessageDlg) {
      CMessageDlg dialog(parent);
      dialog.SetText(ToQString(m.text));
      dialog.exec();
    } else {
      QMessageBox box(QMessageBox::Information, ToQString(m.caption), ToQString(m.text),
                      QMessageBox::Ok, parent);
      box.exec();
    }
  }
}
