// qm7140: the production station's window.
#include <QApplication>

#include "app/qt/production_app.h"
#include "platform/system.h"

int main(int argc, char** argv) {
  platform::IgnoreBrokenPipes();
  QApplication application(argc, argv);
  CProductionApp app;
  return app.InitInstance(application);
}
