// The one place where GBK texts meet Qt's strings: GBK is shown as UTF-8, and what the operator
// types goes back to GBK.
#pragma once

#include <QString>
#include <optional>

#include "platform/gbk_text.h"

inline QString ToQString(const platform::GbkText& text) {
  return QString::fromStdString(text.ToUtf8Lossy());
}

// No value when the text holds a character GBK lacks.
inline std::optional<platform::GbkText> ToGbk(const QString& text) {
  return platform::GbkText::FromUtf8(text.toStdString());
}
