// The main window on a 1920 x 1080 screen at 1x and 2x scale: it opens within the screen with
// all sixteen rows shown. One process per scale (the scale is fixed when the application
// starts); the offscreen platform is given the screen by a small description file.
#include <stdlib.h>

#include <QApplication>
#include <QPushButton>
#include <QScreen>
#include <QtTest>
#include <filesystem>
#include <fstream>
#include <memory>

#include "app/qt/production_dlg.h"
#include "app/qt/skin.h"
#include "app/qt/slot_progress_ctrl.h"
#include "app/test_folder.h"
#include "engine/sim_disks.h"
#include "station/production_stages.h"

class WindowScaleTest : public QObject {
  Q_OBJECT

 private slots:
  void TheWindowOpensWithinTheScreenWithEveryRowShown() {
    engine_test::SimDisks sim;
    TestFolder folder;
    std::ofstream(folder.Ini(), std::ios::binary) << TestFolder::ValidIni();
    // With the skin, as the station starts (it writes its file into the current folder).
    const QString previous = QDir::currentPath();
    QDir::setCurrent(QString::fromStdString(std::filesystem::path(folder.Ini()).parent_path().string()));
    ApplySkin(*qApp);
    station::CProductionStages stages;
    CProductionDlg dlg(stages, folder.Ini());
    QCOMPARE(dlg.Initialise(), station::Station::InitResult::kReady);
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    const QRect screen = dlg.screen()->availableGeometry();
    QVERIFY2(dlg.frameGeometry().height() <= screen.height(),
             qPrintable(QStringLiteral("window %1 high on a screen of %2")
                            .arg(dlg.frameGeometry().height()).arg(screen.height())));
    QVERIFY(dlg.frameGeometry().width() <= screen.width());
    for (int k = 0; k < engine::kSlotCount; ++k) {
      QVERIFY(dlg.Bar(k)->isVisible());
      QVERIFY(dlg.Bar(k)->geometry().bottom() < dlg.height());
      QVERIFY(dlg.Bar(k)->height() > 0);
      QVERIFY(dlg.StartButton(k)->geometry().bottom() < dlg.height());
    }
    QDir::setCurrent(previous);
  }
};

int main(int argc, char** argv) {
  // argv[1]: the scale; the rest goes to QtTest.
  const char* scale = argc > 1 ? argv[1] : "1";
  ::setenv("QT_SCALE_FACTOR", scale, 1);
  const std::string platform =
      std::string("offscreen:configfile=") + QM_SOURCE_DIR + "/tests/data/screen-1920x1080.json";
  ::setenv("QT_QPA_PLATFORM", platform.c_str(), 1);
  int qt_argc = argc > 1 ? argc - 1 : argc;
  char** qt_argv = argc > 1 ? argv + 1 : argv;
  QApplication application(qt_argc, qt_argv);
  WindowScaleTest test;
  return QTest::qExec(&test, qt_argc, qt_argv);
}

#include "window_scale_test.moc"
