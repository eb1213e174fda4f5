// The main window through whole runs on simulated disks: the rows, the bars, the gating of the
// main buttons, Escape and the close box while a slot runs, the disk information, the settings
// gate, the about box, device notifications and the exit.
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QStatusBar>
#include <QtTest>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app/modal_answerer.h"
#include "app/qt/about_dlg.h"
#include "app/qt/disk_info_dlg.h"
#include "app/qt/flash_map_view.h"
#include "app/qt/param_set_dlg.h"
#include "app/qt/password_dlg.h"
#include "app/qt/production_app.h"
#include "app/qt/production_dlg.h"
#include "app/qt/slot_progress_ctrl.h"
#include "app/test_folder.h"
#include "config/production_figures.h"
#include "config/profile.h"
#include "engine/sim_disks.h"
#include "kestrel/device_problem.h"
#include "engine/slot_messages.h"
#include "engine/slot_model.h"
#include "station/production_stages.h"
#include "station/station.h"

namespace {

// Stages that report like real ones (a range, positions past its end, a text) and then hold
// the run until the test lets it go.
class HeldStages : public engine::StageSet {
 public:
  std::int32_t RunErase(int slot) override {
    engine::SendSlotRange(slot, 50);
    for (int p = 0; p <= 51; ++p) engine::SendSlotPos(slot, p);
    engine::SendSlotText(slot, QM_GBK("正在擦除"));
    std::unique_lock lock(mutex_);
    ++held_;
    released_.wait(lock, [this] { return go_; });
    return 0;
  }
  bool RunScan(int) override { return true; }
  bool RunFact(int) override { return true; }
  std::int32_t RunFormat(int) override { return 1; }
  std::int32_t RunVerify(int) override { return engine::kVerifyPassed; }

  int Held() {
    std::lock_guard lock(mutex_);
    return held_;
  }
  void Release() {
    std::lock_guard lock(mutex_);
    go_ = true;
    released_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  int held_ = 0;
  bool go_ = false;
};

// A format stage that ends with a burst of reports, faster than the window paints, and its last
// text.
class BurstStages : public engine::StageSet {
 public:
  std::int32_t RunErase(int) override { return 0; }
  bool RunScan(int) override { return true; }
  bool RunFact(int) override { return true; }
  std::int32_t RunFormat(int slot) override {
    engine::SendSlotRange(slot, 100);
    for (int i = 0; i < 300; ++i) {
      engine::SendSlotTextThenPos(slot, QM_GBK("正在格式化 ") + platform::GbkText(std::to_string(i)), i % 100);
    }
    engine::SendSlotText(slot, QM_GBK("格式化完成"));
    return 1;
  }
  std::int32_t RunVerify(int) override { return engine::kVerifyPassed; }
};

QString Utf8(const char* s) { return QString::fromUtf8(s); }

std::string Value(const TestFolder& folder, const char* section, const char* key) {
  return config::CProfile(folder.Ini()).ReadString(section, key, "<missing>").bytes();
}

}  // namespace

class ProductionDlgTest : public QObject {
  Q_OBJECT

 private:
  struct Window {
    engine_test::SimDisks sim;
    TestFolder folder;
    std::unique_ptr<CProductionDlg> dlg;
    // Lets held stages go before the window waits for its workers: a test that fails while
    // they are held ends at once instead of waiting for them for good.
    HeldStages* held = nullptr;
    ~Window() {
      if (held != nullptr) held->Release();
      dlg.reset();
    }

    QPushButton* Button(int id) const {
      return dlg->findChild<QPushButton*>(QStringLiteral("button%1").arg(id));
    }
    QString Label(int id) const {
      for (QLabel* l : dlg->findChildren<QLabel*>(QStringLiteral("ProductLabel"))) {
        if (l->property("controlId").toInt() == id) return l->text();
      }
      return QStringLiteral("<none>");
    }
    bool MainButtonsEnabled() const {
      for (int id : {1048, 1004, 1133, 1}) {
        if (!Button(id)->isEnabled()) return false;
      }
      return true;
    }
    bool MainButtonsDisabled() const {
      for (int id : {1048, 1004, 1133, 1}) {
        if (Button(id)->isEnabled()) return false;
      }
      return true;
    }
  };

  std::unique_ptr<Window> Open(engine::StageSet& stages, int disks, const std::string& extra = "") {
    auto w = std::make_unique<Window>();
    w->held = dynamic_cast<HeldStages*>(&stages);
    for (int i = 0; i < disks; ++i) {
      if (w->sim.Plug() < 0) qFatal("kestrel-sim plug failed");
    }
    std::ofstream(w->folder.Ini(), std::ios::binary) << TestFolder::ValidIni(extra);
    w->dlg = std::make_unique<CProductionDlg>(stages, w->folder.Ini());
    if (w->dlg->Initialise() != station::Station::InitResult::kReady) qFatal("not ready");
    w->dlg->show();
    if (!QTest::qWaitForWindowExposed(w->dlg.get())) qFatal("not exposed");
    return w;
  }

 private slots:
  void init() { answerer_ = std::make_unique<ModalAnswerer>(); }
  void cleanup() {
    answerer_.reset();
    engine::ProductionCount.store(0);
  }

  void InitialisationSetsTitleLabelsStatusAndRows() {
    HeldStages stages;
    auto w = Open(stages, 2, "SCAN_GRADE=2\r\n");
    CProductionDlg& dlg = *w->dlg;
    QCOMPARE(dlg.windowTitle(), Utf8("(沃睿捷核3号ZPL)工厂量产工具V2.0A"));
    QCOMPARE(w->Label(1036), Utf8("厂商信息: Maker"));
    QCOMPARE(w->Label(1056), Utf8("产品型号: Prod"));
    QCOMPARE(w->Label(1041), QStringLiteral("VID: 1234"));
    QCOMPARE(w->Label(1042), QStringLiteral("PID: 5678"));
    QCOMPARE(w->Label(1037), Utf8("扫描类型：全面扫描"));
    QCOMPARE(w->Button(1)->text(), Utf8("退出"));
    QCOMPARE(w->Button(1133)->text(), Utf8("生产统计"));
    QCOMPARE(w->Button(1004)->text(), Utf8("参数设置"));
    QCOMPARE(w->Button(1048)->text(), Utf8("开始"));
    QStringList status;
    for (QLabel* l : dlg.findChild<QStatusBar*>()->findChildren<QLabel*>()) status << l->text();
    QVERIFY(status.contains(Utf8("支持K-SURE超稳定技术，有效防止数据丢失。")));
    QVERIFY(w->MainButtonsEnabled());
    // Each row: "..." left of its bar, "属性" right of it; the main buttons right of all rows.
    for (int k = 0; k < engine::kSlotCount; ++k) {
      QWidget* bar = dlg.Bar(k);
      QVERIFY(dlg.StartButton(k)->geometry().right() < bar->geometry().left());
      QVERIFY(dlg.InfoButton(k)->geometry().left() > bar->geometry().right());
      if (k > 0) QVERIFY(bar->geometry().top() > dlg.Bar(k - 1)->geometry().top());
      QVERIFY(w->Button(1048)->geometry().left() > dlg.InfoButton(k)->geometry().right());
    }
    // The rows with a disk name it on their start button.
    QCOMPARE(dlg.StartButton(0)->text(),
             QString::fromStdString(dlg.station().rows().Row(0).caption.ToUtf8Lossy()));
    QVERIFY(dlg.StartButton(0)->text() != dlg.StartButton(5)->text());
  }

  void AWholeRunGatesTheWindowAndShowsTheSlotMessages() {
    HeldStages stages;
    auto w = Open(stages, 3);
    CProductionDlg& dlg = *w->dlg;
    QTest::mouseClick(w->Button(1048), Qt::LeftButton);
    QTRY_COMPARE(stages.Held(), 3);
    QTRY_VERIFY(w->MainButtonsDisabled());
    for (int k = 0; k < 3; ++k) {
      CSlotProgressCtrl* bar = dlg.Bar(k);
      // A held stage has handed its messages over; the window handles them in its own time.
      QTRY_COMPARE_WITH_TIMEOUT(bar->BarText(), Utf8("正在擦除"), 30000);
      QTRY_COMPARE_WITH_TIMEOUT(bar->Upper(), 50, 30000);
      QTRY_COMPARE_WITH_TIMEOUT(bar->Pos(), 51, 30000);
      QVERIFY(bar->BarWidth() >= bar->width());
      QVERIFY(!dlg.StartButton(k)->isEnabled());
    }

    // Escape and the close box are ignored while a slot runs.
    QTest::keyClick(&dlg, Qt::Key_Escape);
    dlg.close();
    QCoreApplication::processEvents();
    QVERIFY(dlg.isVisible());
    QCOMPARE(dlg.station().ending(), station::Station::Ending::kRunning);

    // The disk information during the run: Elapsed is 0.
    QString elapsed_during;
    answerer_->OnDialog([&](QDialog* d) {
      elapsed_during = d->findChild<QLabel*>(QStringLiteral("line1062"))->text();
      d->accept();
    });
    if (dlg.InfoButton(0)->isEnabled()) {
      dlg.InfoButton(0)->click();
    } else {
      CDiskInfoDlg info(dlg.station().Info(0), &dlg);
      info.exec();
    }
    QTRY_VERIFY(!elapsed_during.isEmpty());
    QCOMPARE(elapsed_during, Utf8("间隔时间( 小时：分钟：秒 )：00 : 00 : 00"));

    stages.Release();
    QTRY_VERIFY_WITH_TIMEOUT(w->MainButtonsEnabled(), 30000);
    QCOMPARE(engine::ProductionCount.load(), 3);
    for (int k = 0; k < 3; ++k) {
      const engine::SlotRow& row = dlg.station().rows().Row(k);
      QCOMPARE(dlg.Bar(k)->BarText(), QString::fromStdString(row.text.ToUtf8Lossy()));
      QCOMPARE(dlg.Bar(k)->Pos(), 0);  // reset at the end of the run
    }

    // "退出" stores the run's count into MONTH and 0 into DAY.
    QTest::mouseClick(w->Button(1), Qt::LeftButton);
    QTRY_VERIFY(!dlg.isVisible());
    QCOMPARE(dlg.station().ending(), station::Station::Ending::kExited);
    QCOMPARE(Value(w->folder, "PRODUCE", "MONTH"), "3");
    QCOMPARE(Value(w->folder, "PRODUCE", "DAY"), "0");
  }

  void ARowMarksItsResultAndItsButtonAsksBeforeASecondRunOfTheSameDisk() {
    HeldStages stages;
    auto w = Open(stages, 2);
    CProductionDlg& dlg = *w->dlg;
    QCOMPARE(dlg.Bar(0)->RowResult(), CSlotProgressCtrl::Result::kNone);
    QTest::mouseClick(w->Button(1048), Qt::LeftButton);
    QTRY_COMPARE(stages.Held(), 2);
    stages.Release();
    QTRY_VERIFY_WITH_TIMEOUT(w->MainButtonsEnabled() && engine::AllSlotsReady(), 30000);
    QCOMPARE(engine::ProductionCount.load(), 2);
    QTRY_COMPARE(dlg.Bar(0)->RowResult(), CSlotProgressCtrl::Result::kPassed);
    QVERIFY(!CSlotProgressCtrl::ResultMark(CSlotProgressCtrl::Result::kPassed).isEmpty());
    QVERIFY(CSlotProgressCtrl::ResultMark(CSlotProgressCtrl::Result::kPassed) !=
            CSlotProgressCtrl::ResultMark(CSlotProgressCtrl::Result::kFailed));

    // Start again leaves the produced disks alone.
    QTest::mouseClick(w->Button(1048), Qt::LeftButton);
    QCoreApplication::processEvents();
    QVERIFY(!engine::AnySlotBusy());
    // The row's own button asks; Cancel starts nothing, OK runs the disk once more.
    QVERIFY(dlg.StartButton(0)->isEnabled());
    answerer_->Queue(ModalAnswerer::Answer::kCancel);
    dlg.StartButton(0)->click();
    QTRY_COMPARE(answerer_->Texts().size(), 1);
    QCOMPARE(answerer_->Texts()[0], Utf8("此设备已经量产过，确定要再次量产吗？"));
    QVERIFY(!engine::AnySlotBusy());
    QCOMPARE(engine::ProductionCount.load(), 2);
    answerer_->Queue(ModalAnswerer::Answer::kOk);
    dlg.StartButton(0)->click();
    QTRY_COMPARE_WITH_TIMEOUT(engine::ProductionCount.load(), 3, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(w->MainButtonsEnabled() && engine::AllSlotsReady(), 30000);
  }

  void TheKeyboardReachesTheButtons() {
    HeldStages stages;
    auto w = Open(stages, 1);
    CProductionDlg& dlg = *w->dlg;
    QApplication::setActiveWindow(&dlg);
    // Enter presses the focused button: the row's "属性" opens the disk information.
    bool opened = false;
    answerer_->OnDialog([&](QDialog* d) {
      opened = qobject_cast<CDiskInfoDlg*>(d) != nullptr;
      d->accept();
    });
    dlg.InfoButton(0)->setFocus();
    QTest::keyClick(dlg.InfoButton(0), Qt::Key_Return);
    QTRY_VERIFY(opened);
    // "退出" keeps the Alt+E of "退出(E)".
    QTRY_VERIFY(w->MainButtonsEnabled());
    QApplication::setActiveWindow(&dlg);
    QTRY_COMPARE(QApplication::activeWindow(), &dlg);
    QTest::keyClick(&dlg, Qt::Key_E, Qt::AltModifier);
    QTRY_VERIFY(!dlg.isVisible());
    QCOMPARE(dlg.station().ending(), station::Station::Ending::kExited);
  }

  // The device library words its problems in English; the status bar says them in Chinese,
  // as much as fits ending in "…", the whole text in its tooltip.
  void TheStatusBarsDeviceNoticeIsChineseWithItsWholeTextInItsTooltip() {
    using Kind = kestrel::DeviceProblemKind;
    struct Case {
      Kind kind;
      const char* node;
      const char* disk;
      std::int64_t value, limit;
      const char* begins;  // the Chinese text
    } cases[] = {
        {Kind::kOpenRefused, "/dev/sg2", "sdb", EACCES, 0,
         "无法打开设备节点 /dev/sg2（磁盘 sdb）：权限不足。量产程序的用户需要此节点的读写权限"},
        {Kind::kOpenRefused, "/dev/sg2", "sdb", EIO, 0, "无法打开设备节点 /dev/sg2（磁盘 sdb）：输入/输出错误。"},
        {Kind::kRawIoRefused, "/dev/sg2", "sdb", 0xF6, 0,
         "设备节点 /dev/sg2（磁盘 sdb）拒绝了命令块 F6：控制器自己的命令块需要原始I/O权限"},
        {Kind::kForeignFirmware, "/dev/sg3", "sdc", 0xF6, 0,
         "设备节点 /dev/sg3（磁盘 sdc）带有固件标识，但不认识控制器的命令块 F6"},
        {Kind::kTransferTooLarge, "/dev/sg2", "sdb", 131072, 65536,
         "设备节点 /dev/sg2（磁盘 sdb）无法在一条命令中传送 131072 字节，其主机适配器每次最多传送 65536 字节。"},
        {Kind::kNoBackend, "nosuch", "", 0, 0, "设备库没有名为“nosuch”的后端"},
        {Kind::kSettingsFile, "/opt/qm7140/kestrel.ini", "", 0, 0,
         "设备库的设置文件 /opt/qm7140/kestrel.ini 无法使用"},
    };
    HeldStages stages;
    auto w = Open(stages, 0);
    CProductionDlg& dlg = *w->dlg;
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    QLabel* notice = dlg.findChild<QStatusBar*>()->findChild<QLabel*>(QStringLiteral("notice"));
    QVERIFY(notice != nullptr);
    dlg.station().OnGatingTimer();  // whatever an earlier test left behind
    for (const Case& c : cases) {
      kestrel::DeviceProblem problem{c.kind, std::string("kestrel: the library's own English line about ") + c.node,
                                     c.node, c.disk, c.value, c.limit};
      kestrel::PostDeviceProblem(problem);
      dlg.station().OnGatingTimer();
      const QString whole = notice->toolTip();
      QVERIFY2(whole.startsWith(Utf8(c.begins)), qPrintable(whole));
      QVERIFY2(!whole.contains(QStringLiteral("kestrel:")), qPrintable(whole));
      // Shown: the whole text, or its beginning cut with "…" where the bar ends.
      const QString shown = notice->text();
      QVERIFY2(shown == whole || (shown.endsWith(QChar(0x2026)) && whole.startsWith(shown.chopped(1))),
               qPrintable(shown));
      QVERIFY(notice->fontMetrics().horizontalAdvance(shown) <= notice->width());
    }
    // A problem only its text describes keeps that text.
    const std::string line = "kestrel: something the window has no words for";
    kestrel::PostDeviceProblem(line);
    dlg.station().OnGatingTimer();
    QCOMPARE(notice->toolTip(), QString::fromStdString(line));
  }

  void ClosingTheWindowDuringARunDoesNotWaitOnItself() {
    HeldStages stages;
    auto w = Open(stages, 2);
    QTest::mouseClick(w->Button(1048), Qt::LeftButton);
    QTRY_COMPARE(stages.Held(), 2);
    // The workers go on while the window is torn down; their later messages find the channel
    // closed instead of waiting for a window thread that is busy waiting for them.
    std::thread release([&stages] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      stages.Release();
    });
    w->dlg.reset();
    release.join();
    QVERIFY(!engine::AnySlotBusy());  // both runs ended
  }

  // The run's last text ends a burst: the row shows it, and the production record keeps it.
  void ARunsRowAndRecordEndOnTheLastTextOfABurst() {
    BurstStages stages;
    auto w = Open(stages, 2);
    CProductionDlg& dlg = *w->dlg;
    QTest::mouseClick(w->Button(1048), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(engine::ProductionCount.load(), 2, 60000);
    QTRY_VERIFY_WITH_TIMEOUT(w->MainButtonsEnabled() && engine::AllSlotsReady(), 60000);
    for (int k = 0; k < 2; ++k) {
      QCOMPARE(dlg.Bar(k)->BarText(), Utf8("格式化完成"));
      QCOMPARE(dlg.Bar(k)->Pos(), 0);
    }
    int ended = 0;
    for (const auto& e : std::filesystem::directory_iterator(w->folder.dir())) {
      if (e.path().extension() != ".csv") continue;
      std::ifstream in(e.path(), std::ios::binary);
      for (std::string line; std::getline(in, line);) {
        QVERIFY2(line.find("正在格式化") == std::string::npos, line.c_str());
        if (line.find("格式化完成") != std::string::npos) ++ended;
      }
    }
    QCOMPARE(ended, 2);
  }

  void TheStationsOwnStagesRunAsFarAsTheyExist() {
    station::CProductionStages stages;
    auto w = Open(stages, 2, "SCAN_GRADE=3\r\n");
    CProductionDlg& dlg = *w->dlg;
    QTest::mouseClick(w->Button(1048), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(w->MainButtonsEnabled() && engine::AllSlotsReady(), 120000);
    QVERIFY(dlg.channel().Handled() > 0);
    for (int k = 0; k < 2; ++k) {
      const QString shown = dlg.Bar(k)->BarText();
      QVERIFY(!shown.isEmpty());
      QCOMPARE(shown, QString::fromStdString(dlg.station().rows().Row(k).text.ToUtf8Lossy()));
    }
    // The disk information after the run: the record's values.
    const std::int32_t chips = engine::SlotRecords[0].FlashCount.load();
    QVERIFY(chips > 0);
    CDiskInfoDlg info(dlg.station().Info(0), &dlg);
    QCOMPARE(info.findChild<QLabel*>(QStringLiteral("line1058"))->text(),
             Utf8("FLASH的数量( 个 )：") + QString::number(chips));
  }

  void TheDiskInformationDrawsTheFlashMapTheRunFound() {
    station::CProductionStages stages;
    auto w = std::make_unique<Window>();
    // Stuck bits in blocks 17 and 300; block 40 flips 2 bits a read (within the ECC limit of
    // 4: weak), block 41 flips 9 (bad).
    QVERIFY(w->sim.Plug("--blocks 512 --bad 0:17,0:300 --weak 0:40:2,0:41:9") >= 0);
    std::ofstream(w->folder.Ini(), std::ios::binary) << TestFolder::ValidIni("SCAN_GRADE=1\r\n");
    w->dlg = std::make_unique<CProductionDlg>(stages, w->folder.Ini());
    QVERIFY(w->dlg->Initialise() == station::Station::InitResult::kReady);
    w->dlg->show();
    QTest::mouseClick(w->Button(1048), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(w->MainButtonsEnabled() && engine::AllSlotsReady(), 120000);

    const station::DiskInfoTexts texts = w->dlg->station().Info(0);
    QVERIFY(texts.map != nullptr);
    QCOMPARE(texts.map->blocks(), std::int64_t{512});
    for (std::int64_t b : {17, 41, 300}) QVERIFY2(texts.map->Bad(b), qPrintable(QString::number(b)));
    QVERIFY(texts.map->Weak(40));
    QCOMPARE(texts.map->BadCount(), std::int64_t{engine::SlotRecords[0].BadBlockCount.load()});
    QVERIFY(texts.iir_block >= 0);
    QVERIFY(texts.backup_b_block >= 500);  // copy B lies in 500 .. 531; A (1000 ..) is beyond

    CDiskInfoDlg info(texts, w->dlg.get());
    info.show();
    CFlashMapView* map = info.findChild<CFlashMapView*>(QStringLiteral("flashMap"));
    QVERIFY(map != nullptr);
    QCOMPARE(map->BlocksPerCell(), std::int64_t{1});
    const QImage image = map->grab().toImage();
    auto shown = [&](std::int64_t block) { return QColor(image.pixel(map->CellRect(block).center())); };
    using Cell = CFlashMapView::Cell;
    QCOMPARE(shown(17), CFlashMapView::Colour(Cell::kBad));
    QCOMPARE(shown(300), CFlashMapView::Colour(Cell::kBad));
    QCOMPARE(shown(41), CFlashMapView::Colour(Cell::kBad));
    QCOMPARE(shown(40), CFlashMapView::Colour(Cell::kWeak));
    QCOMPARE(shown(texts.iir_block), CFlashMapView::Colour(Cell::kIir));
    QCOMPARE(shown(texts.backup_b_block), CFlashMapView::Colour(Cell::kBackup));
    QCOMPARE(shown(200), CFlashMapView::Colour(Cell::kGood));
    // The counts beside the map are the row's and the information line's.
    const QString bad = QString::number(engine::SlotRecords[0].BadBlockCount.load());
    QCOMPARE(info.findChild<QLabel*>(QStringLiteral("mapBad"))->text(), Utf8("坏块：") + bad);
    QCOMPARE(info.findChild<QLabel*>(QStringLiteral("line1059"))->text(), Utf8("坏块数量( 块 )：") + bad);
    QCOMPARE(info.findChild<QLabel*>(QStringLiteral("mapWeak"))->text(), Utf8("弱块：1"));
  }

  void LongProductTextsKeepTheLayoutAndTheirFullTextInTheTooltip() {
    HeldStages stages;
    auto w = std::make_unique<Window>();
    const QString product(300, QLatin1Char('X'));
    QString vendor;
    for (int i = 0; i < 60; ++i) vendor += QString::fromUtf8("深");
    std::ofstream(w->folder.Ini(), std::ios::binary)
        << "[KVD40RB_IIR]\r\nV_NAME=" << product.toStdString() << "\r\nP_NAME="
        << platform::GbkText::FromUtf8(vendor.toStdString())->bytes() << "\r\nVID=1234\r\nPID=5678\r\n";
    w->dlg = std::make_unique<CProductionDlg>(stages, w->folder.Ini());
    QVERIFY(w->dlg->Initialise() == station::Station::InitResult::kReady);
    w->dlg->resize(860, 640);
    w->dlg->show();
    QVERIFY(QTest::qWaitForWindowExposed(w->dlg.get()));
    QVERIFY2(w->dlg->minimumSizeHint().width() <= 860, qPrintable(QString::number(w->dlg->minimumSizeHint().width())));
    QVERIFY2(w->dlg->width() <= 900, qPrintable(QString::number(w->dlg->width())));
    for (int k = 0; k < engine::kSlotCount; ++k) {
      QVERIFY2(w->dlg->Bar(k)->width() >= 300, qPrintable(QString::number(w->dlg->Bar(k)->width())));
    }
    // Every main button lies inside the window.
    for (int id : {1048, 1004, 1133, 1}) {
      const QRect r(w->Button(id)->mapTo(w->dlg.get(), QPoint(0, 0)), w->Button(id)->size());
      QVERIFY2(w->dlg->rect().contains(r), qPrintable(QString::number(id)));
    }
    for (QLabel* l : w->dlg->findChildren<QLabel*>(QStringLiteral("ProductLabel"))) {
      const int id = l->property("controlId").toInt();
      if (id != 1056 && id != 1036) continue;
      QVERIFY(l->text().endsWith(QChar(0x2026)));  // elided
      QCOMPARE(l->toolTip(), (id == 1056 ? Utf8("产品型号: ") + product : Utf8("厂商信息: ") + vendor));
    }
  }

  void EscapeWhileIdleClosesStoringTheCountAsTheExitDoes() {
    HeldStages stages;
    auto w = Open(stages, 0, "[PRODUCE]\r\nMONTH=40\r\n");
    engine::ProductionCount.store(5);
    QTest::keyClick(w->dlg.get(), Qt::Key_Escape);
    QTRY_VERIFY(!w->dlg->isVisible());
    QCOMPARE(w->dlg->station().ending(), station::Station::Ending::kClosed);
    QCOMPARE(Value(w->folder, "PRODUCE", "MONTH"), "45");
  }

  void SettingsOpenOnlyBehindTheAcceptedPasswordAndLabelsAreRefreshed() {
    HeldStages stages;
    auto w = Open(stages, 0, "[SYSTEM]\r\nSECURITY=pw\r\nINVARIABLENO=1\r\nPREFIXNO=2\r\nSTARENO=3\r\n");

    // Cancelled: no settings; the labels are refreshed anyway.
    config::TheStationConfig().V_NAME = platform::GbkText("Edited");
    bool settings_opened = false;
    answerer_->OnDialog([](QDialog* d) {
      QVERIFY(qobject_cast<CPasswordDlg*>(d) != nullptr);
      d->reject();
    });
    QTest::mouseClick(w->Button(1004), Qt::LeftButton);
    QCOMPARE(w->Label(1056), Utf8("产品型号: Edited"));
    QVERIFY(!answerer_->HandlersLeft());

    // The right password: the settings dialog opens; leaving it refreshes the labels.
    answerer_->OnDialog([](QDialog* d) {
      d->findChild<QLineEdit*>(QStringLiteral("edit1005"))->setText(QStringLiteral("pw"));
      d->accept();
    });
    answerer_->OnDialog([&](QDialog* d) {
      settings_opened = qobject_cast<CParamSetDlg*>(d) != nullptr;
      auto* product = d->findChild<QLineEdit*>(QStringLiteral("edit1034"));
      product->setText(QStringLiteral("Fresh"));
      emit product->textEdited(product->text());
      d->findChild<QPushButton*>(QStringLiteral("button1"))->click();
      d->reject();
    });
    QTest::mouseClick(w->Button(1004), Qt::LeftButton);
    QVERIFY(settings_opened);
    QCOMPARE(w->Label(1056), Utf8("产品型号: Fresh"));
    QCOMPARE(Value(w->folder, "KVD40RB_IIR", "V_NAME"), "Fresh");

    // A password change closes the gate without opening the settings.
    settings_opened = false;
    answerer_->OnDialog([](QDialog* d) {
      d->findChild<QLineEdit*>(QStringLiteral("edit1005"))->setText(QStringLiteral("pw"));
      d->findChild<QAbstractButton*>(QStringLiteral("check1008"))->click();
      d->findChild<QLineEdit*>(QStringLiteral("edit1006"))->setText(QStringLiteral("pw2"));
      d->findChild<QLineEdit*>(QStringLiteral("edit1007"))->setText(QStringLiteral("pw2"));
      d->accept();
    });
    answerer_->OnDialog([&](QDialog* d) {
      settings_opened = true;
      d->reject();
    });
    QTest::mouseClick(w->Button(1004), Qt::LeftButton);
    QVERIFY(!settings_opened);
    QVERIFY(answerer_->Texts().contains(Utf8("密码已经生效！")));
    QVERIFY(Value(w->folder, "SYSTEM", "SECURITY").rfind("$argon2id$", 0) == 0);
  }

  void AnExitThatCannotStoreTheFiguresShowsTheMonthAndEnds() {
    HeldStages stages;
    auto w = Open(stages, 0, "[PRODUCE]\r\nMONTH=7\r\nDAY=3\r\n");
    // From now on the settings are read through a link to a file whose name leaves no room for
    // the temporary name a write needs beside it: every write fails, for root as well.
    const std::filesystem::path target = w->folder.dir() / (std::string(250, 'K') + ".INI");
    std::filesystem::rename(w->folder.Ini(), target);
    std::filesystem::create_symlink(target, w->folder.Ini());
    const std::string before = config_test::ReadFile(target.string());
    QTest::mouseClick(w->Button(1), Qt::LeftButton);
    QTRY_VERIFY(!w->dlg->isVisible());
    QCOMPARE(w->dlg->station().ending(), station::Station::Ending::kExited);
    const int month = (config::TodayLocalDate().day == 1 ? 0 : 7) + 3;
    QCOMPARE(answerer_->Texts(),
             QStringList{QString::fromStdString(station::FiguresFailedText().ToUtf8Lossy() +
                                                std::to_string(month))});
    QCOMPARE(config_test::ReadFile(target.string()), before);
  }

  void TheAboutBoxIsInTheContextMenu() {
    HeldStages stages;
    auto w = Open(stages, 0);
    QAction* about = w->dlg->AboutAction();
    QVERIFY(w->dlg->actions().contains(about));
    QCOMPARE(w->dlg->contextMenuPolicy(), Qt::ActionsContextMenu);
    QCOMPARE(about->text(), Utf8("(沃睿捷核3号ZPL)工厂量产工具V2.0A(&A)..."));
    QString title;
    answerer_->OnDialog([&](QDialog* d) {
      title = d->windowTitle();
      d->accept();
    });
    about->trigger();
    QCOMPARE(title, Utf8("关于 ZPL "));
  }

  void APluggedDiskReachesItsRowThroughTheArrivalNotification() {
    HeldStages stages;
    auto w = Open(stages, 1);
    CProductionDlg& dlg = *w->dlg;
    const QString empty_caption = dlg.StartButton(1)->text();
    const int n = w->sim.Plug();
    QVERIFY(n > 0);
    QTRY_VERIFY_WITH_TIMEOUT(dlg.StartButton(1)->text() != empty_caption, 10000);
    QVERIFY(dlg.StartButton(1)->isEnabled());
  }

  void APlugStormReachesEveryRowThroughDetectionsThread() {
    HeldStages stages;
    auto w = Open(stages, 0);
    CProductionDlg& dlg = *w->dlg;
    QVERIFY(dlg.station().detection_thread() != nullptr);
    for (int i = 0; i < engine::kSlotCount; ++i) QVERIFY(w->sim.Plug("--blocks 64 --block-sectors 4") > 0);
    auto all_shown = [&dlg] {
      for (int k = 0; k < engine::kSlotCount; ++k) {
        if (!dlg.StartButton(k)->isEnabled()) return false;
      }
      return true;
    };
    QTRY_VERIFY_WITH_TIMEOUT(all_shown(), 60000);
    QSet<QString> captions;
    for (int k = 0; k < engine::kSlotCount; ++k) captions.insert(dlg.StartButton(k)->text());
    QCOMPARE(captions.size(), engine::kSlotCount);
  }

  void ClosingTheWindowDuringADetectionPassLeavesNoDiskOpen() {
    HeldStages stages;
    auto w = Open(stages, 2);
    // Disks with the device time of a USB 2.0 disk: the pass that looks at them takes a while.
    for (int i = 0; i < 8; ++i) QVERIFY(w->sim.Plug("--timing --blocks 64 --block-sectors 4") > 0);
    w->dlg->station().OnDeviceArrival();
    w->dlg.reset();
    QCoreApplication::processEvents();
    // A new window finds every disk: nothing of the pass kept one open.
    w->dlg = std::make_unique<CProductionDlg>(stages, w->folder.Ini());
    QVERIFY(w->dlg->Initialise() == station::Station::InitResult::kReady);
    for (int k = 0; k < 10; ++k) QVERIFY2(w->dlg->station().rows().Row(k).start_enabled, qPrintable(QString::number(k)));
  }

  void ARefusedConfigurationEndsTheInitialisation() {
    HeldStages stages;
    engine_test::SimDisks sim;
    TestFolder folder;
    std::ofstream(folder.Ini(), std::ios::binary) << "[KVD40RB_IIR]\r\nP_NAME=vorel\r\nV_NAME=x\r\n";
    CProductionDlg dlg(stages, folder.Ini());
    QVERIFY(dlg.Initialise() == station::Station::InitResult::kInputError);
  }

  // A refused configuration is one box: "Input Error!" as its title, what is wrong in Chinese
  // as its text, the settings file under it.
  void ARefusedConfigurationIsOneBoxInChinese() {
    using namespace std::string_literals;
    struct Case {
      std::optional<std::string> ini;  // none: no settings file
      const char* text;                // what the box's line begins with
    } cases[] = {
        {std::nullopt, "配置文件(KVD40RB.INI)不存在"},
        {"[KVD40RB_IIR]\r\nP_NAME=vorel\r\nV_NAME=x\r\n", "「P_NAME」含有保留字（缺少的键取默认值）"},
        {"[KVD40RB_IIR]\r\nP_NAME=Maker\r\nV_NAME=Prod\r\nSCAN_GRADE=7\r\n",
         "参数错误：「SCAN_GRADE」"},
        {"\xff\xfe[\0K\0"s, "配置文件(KVD40RB.INI)是UTF-16文本，须为GBK文本"},
    };
    for (const Case& c : cases) {
      HeldStages stages;
      TestFolder folder;
      if (c.ini) std::ofstream(folder.Ini(), std::ios::binary) << *c.ini;
      CProductionDlg dlg(stages, folder.Ini());
      QVERIFY(dlg.Initialise() == station::Station::InitResult::kInputError);
      ShowConfigurationRefusal(dlg.station(), folder.Ini());
      QCOMPARE(answerer_->seen().size(), std::size_t{1});
      QCOMPARE(answerer_->seen()[0].caption, QStringLiteral("Input Error!"));
      QVERIFY2(answerer_->seen()[0].text.startsWith(Utf8(c.text)), qPrintable(answerer_->seen()[0].text));
      QCOMPARE(answerer_->seen()[0].detail, QString::fromStdString(folder.Ini()));
      answerer_->Clear();
    }
  }

 private:
  std::unique_ptr<ModalAnswerer> answerer_;
};

QTEST_MAIN(ProductionDlgTest)
#include "production_dlg_test.moc"
