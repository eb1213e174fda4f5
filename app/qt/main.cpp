// qm7140: the production station's window.
#include <QApplication>

#include "app/qt/production_app.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  CProductionApp app;
  return app.InitInstance(application);
}
