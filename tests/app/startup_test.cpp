// Start-up: one station per session, and the skin.
#include <stdlib.h>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "app/qt/single_instance.h"
#include "app/qt/skin.h"
#include "platform/resource.h"

class StartupTest : public QObject {
  Q_OBJECT

 private slots:
  void ASecondClaimAsksTheFirstToComeToTheFront() {
    QTemporaryDir folder;
    CSingleInstance first(QStringLiteral("station"), folder.path());
    int raised = 0;
    first.SetRaiseHandler([&raised] { ++raised; });
    QCOMPARE(first.Claim(), CSingleInstance::Role::kFirst);
    QVERIFY(QFile::exists(first.LockPath()));
    {
      CSingleInstance second(QStringLiteral("station"), folder.path());
      QCOMPARE(second.Claim(), CSingleInstance::Role::kSecond);
    }
    QTRY_COMPARE(raised, 1);
    // Another name is another station.
    CSingleInstance other(QStringLiteral("other"), folder.path());
    QCOMPARE(other.Claim(), CSingleInstance::Role::kFirst);
  }

  void TheLockIsFreeAgainWhenTheFirstEnds() {
    QTemporaryDir folder;
    {
      CSingleInstance first(QStringLiteral("station"), folder.path());
      QCOMPARE(first.Claim(), CSingleInstance::Role::kFirst);
    }
    // The socket file it leaves does not stop the next station.
    CSingleInstance next(QStringLiteral("station"), folder.path());
    QCOMPARE(next.Claim(), CSingleInstance::Role::kFirst);
  }

  void AnUnusableFolderDoesNotStopTheStation() {
    CSingleInstance instance(QStringLiteral("station"), QStringLiteral("/proc/no-such/folder"));
    QCOMPARE(instance.Claim(), CSingleInstance::Role::kFirst);
  }

  void RaisingRestoresAMinimisedWindow() {
    QWidget window;
    window.showMinimized();
    QVERIFY(window.isMinimized());
    RaiseStationWindow(&window);
    QVERIFY(!window.isMinimized());
  }

  void RaisingBringsAnOpenDialogToTheFront() {
    QWidget window;
    window.show();
    QDialog settings(&window);
    settings.setModal(true);
    settings.show();
    QWidget other;
    other.show();
    other.activateWindow();
    QTRY_COMPARE(QApplication::activeWindow(), &other);
    RaiseStationWindow(&window);
    QTRY_COMPARE(QApplication::activeWindow(), static_cast<QWidget*>(&settings));
  }

  void ASecondProgramStartEndsAtOnceWhileTheFirstRuns() {
    QTemporaryDir runtime;
    QTemporaryDir cwd;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("KESTREL_BACKEND"), QStringLiteral("sim"));
    env.insert(QStringLiteral("KESTREL_SIM_DIR"), cwd.path());
    const QString program = QStringLiteral(QM_BIN_DIR "/qm7140");
    QProcess first;
    first.setProcessEnvironment(env);
    first.setWorkingDirectory(cwd.path());
    first.start(program, {});
    QVERIFY(first.waitForStarted());
    // The first station writes its skin into its current folder at start.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(cwd.filePath(QStringLiteral("Vorel.smf"))), 10000);
    QTRY_VERIFY(QFile::exists(runtime.filePath(QStringLiteral("qm7140.socket"))));
    QProcess second;
    second.setProcessEnvironment(env);
    second.setWorkingDirectory(cwd.path());
    second.start(program, {});
    QVERIFY(second.waitForFinished(10000));
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(first.state(), QProcess::Running);
    first.kill();
    first.waitForFinished();
  }

  void TheSkinIsWrittenToTheCurrentFolderAndApplied() {
    QTemporaryDir cwd;
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(cwd.path()));
    QVERIFY(ApplySkin(*qApp));
    QFile file(QString::fromLatin1(kSkinFileName));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray written = file.readAll();
    const auto carried = platform::FindResource(platform::ResourceModule::kProgram, "SKIN_LIB",
                                                kSkinResourceId);
    QVERIFY(carried.has_value());
    QCOMPARE(written, QByteArray(reinterpret_cast<const char*>(carried->data()),
                                 static_cast<qsizetype>(carried->size())));
    QCOMPARE(qApp->styleSheet(), QString::fromUtf8(written));
    qApp->setStyleSheet(QString());
    QDir::setCurrent(previous);
  }
};

QTEST_MAIN(StartupTest)
#include "startup_test.moc"
