// qm7140: the production station's window.
#include <QApplication>

#include "app/qt/production_app.h"
#include "platform/secure_environment.h"
#include "platform/system.h"
#include "platform/version.h"

int main(int argc, char** argv) {
  if (platform::AnswerVersionRequest(argc, argv, "qm7140")) return 0;
  // With the capability, neither the environment nor Qt's own options (-platformpluginpath)
  // may name code to load: the window then takes no command line at all.
  platform::ForgetUnsafeEnvironment();
  if (platform::RunsWithRaisedRights()) argc = 1;
  platform::IgnoreBrokenPipes();
  QApplication application(argc, argv);
  CProductionApp app;
  return app.InitInstance(application);
}
