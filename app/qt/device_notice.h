// The window's words for a device access problem the device library reported: Chinese, built
// from the problem's kind and parts. A problem of a kind the window does not know keeps the
// library's own text.
#pragma once

#include <QString>

#include "station/station.h"

QString DeviceNoticeText(const station::DeviceProblemReport& problem, const QString& library_text);
