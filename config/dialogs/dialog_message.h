// A message a dialog shows the operator: in the "Message" dialog (CMessageDlg), in a message
// box with a caption, or as a question with OK and Cancel. Dialog logic returns them in the
// order they are shown.
#pragma once

#include <vector>

#include "platform/gbk_text.h"

namespace config {

enum class MessageKind { kMessageDlg, kMessageBox, kQuestion };

struct DialogMessage {
  MessageKind kind = MessageKind::kMessageBox;
  platform::GbkText text;
  platform::GbkText caption;  // message boxes and questions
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

}  // namespace config
