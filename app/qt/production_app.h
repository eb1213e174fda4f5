// CProductionApp: start-up of the station. One instance per user session, the skin, then the
// main window, run modally; the program ends when it closes.
#pragma once

class QApplication;

class CProductionApp {
 public:
  // Returns the program's exit status: 0, or 1 when the configuration was refused.
  int InitInstance(QApplication& application);
};
