/*
 * Shows messages one after another, each modal, so the next appears only once the last is closed.
 * The kind decides between CMessageDlg and a message box, and only a question can change the
 * result. A refused question doesn't end the loop: the messages after it are still shown.
 */
#include "app/qt/dialog_messages.h"

#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>

#include "app/qt/gbk_qt.h"
#include "app/qt/message_dlg.h"

namespace {
// Room beside the caption for the title bar's buttons and margins.
constexpr int kTitleBarExtra = 140;
}  // namespace

void FitCaption(QMessageBox& box) {
  const int wanted = box.fontMetrics().horizontalAdvance(box.windowTitle()) + kTitleBarExtra;
  // QMessageBox sizes itself from its layout, so the width is asked for there.
  if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
    // An item of no height in a new last row, spanning all columns, forces the layout to the
    // wanted width without a visible change.
    grid->addItem(new QSpacerItem(wanted, 0, QSizePolicy::Minimum, QSizePolicy::Expanding),
                  grid->rowCount(), 0, 1, grid->columnCount());
  }
}

bool ShowDialogMessages(QWidget* parent, const config::DialogMessages& messages) {
  bool answered_ok = true;
  for (const config::DialogMessage& m : messages) {
    if (m.kind == config::MessageKind::kMessageDlg) {
      CMessageDlg dialog(parent);
      if (!m.caption.empty()) dialog.setWindowTitle(ToQString(m.caption));
      dialog.SetText(ToQString(m.text));
      dialog.SetDetail(ToQString(m.detail));
      dialog.exec();
      continue;
    }
    const bool question = m.kind == config::MessageKind::kQuestion;
    QMessageBox box(question ? QMessageBox::Question : QMessageBox::Information,
                    ToQString(m.caption), ToQString(m.text),
                    question ? QMessageBox::Ok | QMessageBox::Cancel : QMessageBox::Ok, parent);
    // Enter thus declines, so confirming takes a deliberate choice.
    if (question) box.setDefaultButton(QMessageBox::Cancel);
    if (!m.detail.empty()) box.setInformativeText(ToQString(m.detail));
    FitCaption(box);
    // Dismissing a question with Escape counts as Cancel too.
    if (box.exec() != QMessageBox::Ok && question) answered_ok = false;
  }
  return answered_ok;
}
