// A message a dialog shows the operator: in the message dialog (CMessageDlg), in a message
// box with a caption, or as a question with OK and Cancel. Dialog logic returns them in the
// order they are shown, one message for each thing that went wrong.
#pragma once

#include <vector>

#include "platform/gbk_text.h"

namespace config {

enum class MessageKind { kMessageDlg, kMessageBox, kQuestion };

struct DialogMessage {
  MessageKind kind = MessageKind::kMessageBox;
  platform::GbkText text;
  platform::GbkText caption;  // the title; the message dialog keeps its own when empty
  platform::GbkText detail;   // a second line under the text: what exactly is wrong

  friend bool operator==(const DialogMessage&, const DialogMessage&) = default;
};
using DialogMessages = std::vector<DialogMessage>;

// The application's title, the caption of message boxes that name no other.
const platform::GbkText& ApplicationTitle();

// The message of a save whose writes to the settings file did not all succeed.
const platform::GbkText& SaveFailedText();

inline DialogMessage MessageBox(const platform::GbkText& text, const platform::GbkText& caption) {
  return {MessageKind::kMessageBox, text, caption, {}};
}
inline DialogMessage MessageBox(const platform::GbkText& text) {
  return {MessageKind::kMessageBox, text, ApplicationTitle(), {}};
}

// A refusal of the settings: the message dialog titled "Input Error!" with `text`, the Chinese
// explanation, as its line.
DialogMessage InputErrorMessage(const platform::GbkText& text);

}  // namespace config
