// qm7140: the production station's window.
#include <QApplication>

#include "app/qt/production_app.h"
#include "platform/system.h"
#include "platform/version.h"

int main(int argc, char** argv) {
  if (platform::AnswerVersionRequest(argc, argv, "qm7140")) return 0;
  platform::IgnoreBrokenPipes();
  QApplication application(argc, argv);
  CProductionApp app;
  return app.InitInstance(application);
}
