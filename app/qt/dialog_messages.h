// Shows a dialog logic's messages in their order: "Input Error!" in CMessageDlg, the others in
// message boxes with their captions.
#pragma once

#include "config/dialogs/dialog_message.h"

class QWidget;

void ShowDialogMessages(QWidget* parent, const config::DialogMessages& messages);
