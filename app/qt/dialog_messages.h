// Shows a dialog logic's messages in their order: the refusals titled "Input Error!" in
// CMessageDlg, the others in message boxes, each with its caption as its title (a detail line
// under the text when the message has one).
#pragma once

#include "config/dialogs/dialog_message.h"

class QMessageBox;
class QWidget;

// True unless a question among the messages was answered with Cancel.
bool ShowDialogMessages(QWidget* parent, const config::DialogMessages& messages);

// Widens a message box so that its caption fits in the title bar: a short text would
// otherwise make the box narrower than its caption.
void FitCaption(QMessageBox& box);
