// Start-up: one station per session, and the skin.
#include <fcntl.h>
#include <linux/fs.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "app/qt/single_instance.h"
#include "app/qt/dialog_messages.h"
#include "app/qt/skin.h"
#include "app/qt/translations.h"
#include "platform/resource.h"

namespace {

// Makes a file that its folder's owner cannot replace: immutable for root, else read-only in a
// read-only folder. False when neither can be arranged here.
bool Unwritable(const QString& folder, const QString& file, bool on) {
  // Qt's string becomes the bytes the system calls take; the array is kept in a variable so that
  // the pointers taken from it stay valid.
  const QByteArray f = QFile::encodeName(file);
  // Permission bits do not stop root from writing, so root needs the immutable flag, which binds
  // root too. The effective user decides, as it does for the kernel's own checks.
  if (::geteuid() == 0) {
    const int fd = ::open(f.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // The flags are read first and only the immutable bit is changed, so the file keeps its other
    // flags. When reading fails, as on a file system without such flags, the && below skips the
    // write and the result is false.
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return ok;
  }
  // Two modes are needed: 0444 stops writing into the file, 0555 on the folder stops deleting it
  // or renaming another over it. Switching off gives 0644 and 0755, so that the temporary folder
  // can be removed again.
  return ::chmod(f.constData(), on ? 0444 : 0644) == 0 &&
         ::chmod(QFile::encodeName(folder).constData(), on ? 0555 : 0755) == 0;
}

// The station program copied into a folder of its own, so that it finds the settings file the
// test puts beside it.
QString StationCopy(const QTemporaryDir& folder) {
  // The result of the copy is not returned: the caller checks that the file exists at this path.
  const QString copy = folder.filePath(QStringLiteral("qm7140"));
  QFile::copy(QStringLiteral(QM_BIN_DIR "/qm7140"), copy);
  return copy;
}

}  // namespace

// Checks start-up at two levels: some tests call the functions in this process, others run the
// built program as a child and judge it by its files, state, exit code and error output. The style
// sheet and current folder belong to the whole process, so tests that change them put them back
// for the tests after them.
class StartupTest : public QObject {
  Q_OBJECT

 private slots:
  void ASecondClaimAsksTheFirstToComeToTheFront() {
    QTemporaryDir folder;
    // Both claimants live in this one process, so the lock has to hold between two objects and not
    // just between two programs.
    CSingleInstance first(QStringLiteral("station"), folder.path());
    int raised = 0;
    first.SetRaiseHandler([&raised] { ++raised; });
    QCOMPARE(first.Claim(), CSingleInstance::Role::kFirst);
    QVERIFY(QFile::exists(first.LockPath()));
    {
      // The second claimant is destroyed before the test waits for the raise, so its request must
      // outlive it.
      CSingleInstance second(QStringLiteral("station"), folder.path());
      QCOMPARE(second.Claim(), CSingleInstance::Role::kSecond);
    }
    // Waiting runs the event loop, which the first needs to receive the request; a plain
    // comparison here could come too early.
    QTRY_COMPARE(raised, 1);
    // Another name is another station.
    CSingleInstance other(QStringLiteral("other"), folder.path());
    // The folder is the same and the first still holds its lock, so the name alone makes the
    // difference.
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
    // Nobody, not even root, can create a folder under /proc, so the claim fails to get its files
    // whoever runs the test. It must then answer kFirst, since kSecond would keep the station from
    // starting.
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
    // The other window must be active first; otherwise the dialog could still be active from its
    // own show() and the last check would pass with nothing raised.
    QTRY_COMPARE(QApplication::activeWindow(), &other);
    RaiseStationWindow(&window);
    QTRY_COMPARE(QApplication::activeWindow(), static_cast<QWidget*>(&settings));
  }

  void ASecondProgramStartEndsAtOnceWhileTheFirstRuns() {
    QTemporaryDir runtime;
    QTemporaryDir cwd;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A runtime folder of its own keeps the test apart from a station already running in the
    // user's session.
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
    // The second start needs a first that can already be reached, so its socket is awaited too.
    // QDir::System is required: a socket is not a regular file, and QDir::Files alone would not
    // list it.
    QTRY_VERIFY(!QDir(runtime.path()).entryList({QStringLiteral("qm7140-*.socket")}, QDir::System | QDir::Files).isEmpty());
    QProcess second;
    second.setProcessEnvironment(env);
    second.setWorkingDirectory(cwd.path());
    second.start(program, {});
    QVERIFY(second.waitForFinished(10000));
    // Giving way to the running station counts as a normal end, not as an error.
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(first.state(), QProcess::Running);
    first.kill();
    first.waitForFinished();
  }

  void ASecondWindowOnAnotherSettingsFolderIsASecondStation() {
    // Two installed copies of the program, each with its settings folder (beside it).
    QTemporaryDir runtime;
    // Runtime and simulation folders are shared by both stations, so the install folder is what
    // tells them apart.
    QTemporaryDir sim;
    QTemporaryDir installs[2];
    QProcess stations[2];
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("KESTREL_BACKEND"), QStringLiteral("sim"));
    env.insert(QStringLiteral("KESTREL_SIM_DIR"), sim.path());
    const QDir bin(QStringLiteral(QM_BIN_DIR));
    for (int i = 0; i < 2; ++i) {
      // The program is copied, not linked like the libraries: the kernel reports a running
      // program's path with links resolved, which would put both stations in the build folder.
      QVERIFY(QFile::copy(bin.filePath(QStringLiteral("qm7140")), installs[i].filePath(QStringLiteral("qm7140"))));
      for (const QFileInfo& lib : bin.entryInfoList({QStringLiteral("*.so")}, QDir::Files)) {
        QVERIFY(QFile::link(lib.absoluteFilePath(), installs[i].filePath(lib.fileName())));
      }
      stations[i].setProcessEnvironment(env);
      stations[i].setWorkingDirectory(installs[i].path());
      // The stations start in turn: the wait below ends with the first one established before the
      // second is started.
      stations[i].start(installs[i].filePath(QStringLiteral("qm7140")), {});
      QVERIFY(stations[i].waitForStarted());
      // Each writes its skin into its current folder once it is the station of its folder.
      QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(installs[i].filePath(QStringLiteral("Vorel.smf"))), 10000);
    }
    // A start that gives way ends at once, as the test before this one shows, so two running
    // processes mean two stations.
    QCOMPARE(stations[0].state(), QProcess::Running);
    QCOMPARE(stations[1].state(), QProcess::Running);
    for (QProcess& p : stations) {
      p.kill();
      p.waitForFinished();
    }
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
    // The file must match the carried resource byte for byte; the style sheet is then the same
    // bytes read as UTF-8.
    QCOMPARE(written, QByteArray(reinterpret_cast<const char*>(carried->data()),
                                 static_cast<qsizetype>(carried->size())));
    QCOMPARE(qApp->styleSheet(), QString::fromUtf8(written));
    qApp->setStyleSheet(QString());
    QDir::setCurrent(previous);
  }

  void APlantedSkinFileIsNeverApplied() {
    QTemporaryDir cwd;
    const QString previous = QDir::currentPath();
    const QString planted = cwd.filePath(QString::fromLatin1(kSkinFileName));
    {
      QFile file(planted);
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write("QWidget { background: red; }");
    }
    // This comes before the change of folder, so a skip leaves the current folder as it was.
    if (!Unwritable(cwd.path(), planted, true)) QSKIP("cannot make a file unwritable here");
    QVERIFY(QDir::setCurrent(cwd.path()));
    const bool written = ApplySkin(*qApp);
    // The results are kept and everything is restored before they are checked, because a failed
    // check returns at once and would leave behind a file that the temporary folder cannot delete.
    const QString applied = qApp->styleSheet();
    qApp->setStyleSheet(QString());
    QDir::setCurrent(previous);
    Unwritable(cwd.path(), planted, false);
    const auto carried = platform::FindResource(platform::ResourceModule::kProgram, "SKIN_LIB",
                                                kSkinResourceId);
    QVERIFY(carried.has_value());
    // The text applied must come from the program: the planted red background would show up here
    // as a difference.
    QCOMPARE(applied, QString::fromUtf8(reinterpret_cast<const char*>(carried->data()),
                                        static_cast<qsizetype>(carried->size())));
    QVERIFY(!written);  // the failed write is reported
  }

  void QtsOwnTextsAreChinese() {
    QVERIFY(InstallChineseTranslations(*qApp));
    // The box is made after the translations are installed, so its standard buttons take their
    // texts from them.
    QMessageBox box(QMessageBox::Question, QStringLiteral("x"), QStringLiteral("y"),
                    QMessageBox::Ok | QMessageBox::Cancel);
    QCOMPARE(box.button(QMessageBox::Cancel)->text(), QString::fromUtf8("取消"));
    QFileDialog files;
    UseChineseFileDialog(files);
    files.setFileMode(QFileDialog::ExistingFile);
    // Its labels, buttons, tool tips and the actions of its context menus, Latin letters only in
    // their shortcut keys ("打开(&O)").
    QStringList texts;
    for (QLabel* l : files.findChildren<QLabel*>()) texts << l->text();
    for (QAbstractButton* b : files.findChildren<QAbstractButton*>()) texts << b->text();
    for (QWidget* w : files.findChildren<QWidget*>()) texts << w->toolTip();
    for (QAction* a : files.findChildren<QAction*>()) texts << a->text();
    const QRegularExpression shortcut(QStringLiteral("\\(&[A-Z]\\)"));
    const QRegularExpression latin(QStringLiteral("[A-Za-z]"));
    // Guards the loop below, which would pass without checking anything if the dialog had no child
    // widgets to find.
    QVERIFY(texts.size() > 10);
    for (const QString& t : texts) {
      // The shortcut is removed from a copy, as t is const: "打开(&O)" becomes "打开", which holds no
      // Latin letter, while "Open" would fail.
      QVERIFY2(!QString(t).remove(shortcut).contains(latin), qPrintable(t));
    }
  }

  void TheSkinGreysOutADisabledSlider() {
    QTemporaryDir cwd;
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(cwd.path()));
    ApplySkin(*qApp);
    QSlider on(Qt::Horizontal), off(Qt::Horizontal);
    // Range, value and size are equal, so the enabled state is the one difference between the
    // pictures. The value 50 of 0 to 100 puts the handle at half the width.
    for (QSlider* s : {&on, &off}) {
      s->setRange(0, 100);
      s->setValue(50);
      s->resize(200, 24);
    }
    off.setEnabled(false);
    // Both pictures are taken while the skin is applied; it is cleared right after.
    const QImage a = on.grab().toImage(), b = off.grab().toImage();
    qApp->setStyleSheet(QString());
    QDir::setCurrent(previous);
    // The handle sits in the middle: its colour differs once the slider is disabled.
    const QPoint handle(a.width() / 2, a.height() / 2);
    QVERIFY(a.pixel(handle) != b.pixel(handle));
  }

  void AShortMessageBoxIsWideEnoughForItsCaption() {
    QMessageBox box(QMessageBox::Information, QString::fromUtf8("提示：一个相当长的标题文字"),
                    QString::fromUtf8("保存成功"), QMessageBox::Ok);
    // The text has four characters and the caption thirteen, so a box sized for its text alone
    // would be too narrow. The caption is measured in the box's font, and 100 pixels more are
    // demanded beside it.
    const int caption = box.fontMetrics().horizontalAdvance(box.windowTitle());
    FitCaption(box);
    box.show();
    QVERIFY2(box.width() >= caption + 100, qPrintable(QString::number(box.width())));
    box.hide();
  }

  void AMissingSettingsFileIsNamedOnStandardError() {
    QTemporaryDir folder;
    QTemporaryDir runtime;
    const QString program = StationCopy(folder);
    QVERIFY(QFile::exists(program));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("KESTREL_BACKEND"), QStringLiteral("sim"));
    env.insert(QStringLiteral("KESTREL_SIM_DIR"), folder.path());
    // The copy stands alone in its folder, so the loader is pointed to the libraries in the build
    // folder.
    env.insert(QStringLiteral("LD_LIBRARY_PATH"), QStringLiteral(QM_BIN_DIR));
    QProcess station;
    station.setProcessEnvironment(env);
    station.setWorkingDirectory(folder.path());
    station.start(program, {});
    QVERIFY(station.waitForStarted());
    // The line comes before the "Input Error!" message, which waits for its OK.
    const QString ini = folder.filePath(QStringLiteral("KVD40RB.INI"));
    QByteArray err;
    // Each read returns just what arrived since the last one, so the pieces are collected; a path
    // split over two reads is still found.
    QTRY_VERIFY_WITH_TIMEOUT((err += station.readAllStandardError()).contains(QFile::encodeName(ini)),
                             15000);
    QVERIFY2(err.contains("does not exist"), err.constData());
    // Nobody answers the message box, so the station would not end by itself.
    station.kill();
    station.waitForFinished(5000);
  }
};

// Supplies main() with the QApplication that the widgets and qApp need, and runs the private slots
// in the order they are declared.
QTEST_MAIN(StartupTest)
#include "startup_test.moc"
