// Start-up pieces: one station per session, the skin, and the slot messages' channel.
#include <stdlib.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <thread>
#include <vector>

#include "app/qt/qt_ui_channel.h"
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

  void SixteenWorkersMessagesArriveInOrderPerSlot() {
    constexpr int kWorkers = 16;
    constexpr int kEach = 2000;
    std::vector<std::vector<std::int64_t>> got(kWorkers);
    std::vector<Qt::HANDLE> threads;
    CQtUiChannel channel([&](const platform::UiMessage& m) {
      got[static_cast<std::size_t>(m.slot)].push_back(m.value);
      threads.push_back(QThread::currentThreadId());
    });
    std::atomic<int> finished{0};
    std::vector<std::thread> workers;
    for (int k = 0; k < kWorkers; ++k) {
      workers.emplace_back([&channel, &finished, k] {
        for (int i = 0; i < kEach; ++i) channel.Send({0, k, i, {}});
        finished.fetch_add(1);
      });
    }
    QTRY_COMPARE_WITH_TIMEOUT(finished.load(), kWorkers, 60000);
    for (std::thread& t : workers) t.join();
    for (int k = 0; k < kWorkers; ++k) {
      QCOMPARE(got[static_cast<std::size_t>(k)].size(), std::size_t{kEach});
      for (int i = 0; i < kEach; ++i) QCOMPARE(got[static_cast<std::size_t>(k)][static_cast<std::size_t>(i)], std::int64_t{i});
    }
    for (Qt::HANDLE t : threads) QCOMPARE(t, QThread::currentThreadId());
    QCOMPARE(channel.Handled(), long{kWorkers * kEach});
  }

  void ClosingReleasesAWaitingSender() {
    int handled = 0;
    CQtUiChannel channel([&handled](const platform::UiMessage&) { ++handled; });
    std::atomic<bool> returned{false};
    std::thread worker([&] {
      channel.Send({0, 1, 2, {}});
      returned = true;
    });
    // The UI thread does not run its loop, so the sender waits until the channel is closed.
    QThread::msleep(50);
    QVERIFY(!returned.load());
    channel.Close();
    worker.join();
    QVERIFY(returned.load());
    QCoreApplication::processEvents();
    QCOMPARE(handled, 0);
    channel.Send({0, 1, 2, {}});  // after closing, even on the UI thread nothing is handled
    QCOMPARE(handled, 0);
  }
};

QTEST_MAIN(StartupTest)
#include "startup_test.moc"
