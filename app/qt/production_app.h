// CProductionApp: start-up of the station. One instance per user session, the skin, then the
// main window, run modally; the program ends when it closes.
#pragma once

#include <string>

class QApplication;
class QWidget;

namespace station {
class Station;
}

class CProductionApp {
 public:
  // Returns the program's exit status: 0, or 1 when the configuration was refused.
  int InitInstance(QApplication& application);
};

// The one box of a configuration the station refused at its start: "Input Error!" as its
// title, what is wrong in Chinese as its text, the settings file `profile_path` under it.
void ShowConfigurationRefusal(const station::Station& station, const std::string& profile_path,
                              QWidget* parent = nullptr);
