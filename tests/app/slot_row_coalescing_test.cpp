// The window's rows at the pace of its paints: a burst of slot messages leaves every row as
// message-by-message drawing leaves it, a change that is more than a new text or position comes
// after what its row was sent before it, the main buttons come back after every row shows its
// end, a burst costs a bar a few paints rather than one a message, and a worker that flushes
// finds its messages handled.
#include <QElapsedTimer>
#include <QPushButton>
#include <QtTest>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/qt/production_dlg.h"
#include "app/qt/slot_progress_ctrl.h"
#include "app/test_folder.h"
#include "engine/slot_messages.h"
#include "engine/slot_model.h"
#include "engine/slot_row_coalescer.h"

namespace {

class PassingStages : public engine::StageSet {
 public:
  std::int32_t RunErase(int) override { return 0; }
  bool RunScan(int) override { return true; }
  bool RunFact(int) override { return true; }
  std::int32_t RunFormat(int) override { return 1; }
  std::int32_t RunVerify(int) override { return engine::kVerifyPassed; }
};

// A shown window without its initialisation: no timers, no detection, no workers; the test
// speaks for the workers and for the station.
struct Window {
  TestFolder folder;
  PassingStages stages;
  std::unique_ptr<CProductionDlg> dlg;

  Window() {
    std::ofstream(folder.Ini(), std::ios::binary) << TestFolder::ValidIni();
    dlg = std::make_unique<CProductionDlg>(stages, folder.Ini());
    dlg->show();
    if (!QTest::qWaitForWindowExposed(dlg.get())) qFatal("not exposed");
  }
  ~Window() {
    if (engine::SlotChannel() == &dlg->channel()) engine::SetSlotChannel(nullptr);
  }

  // A slot message as the window's thread receives it from a worker.
  void Message(std::uint32_t id, int slot, std::int64_t value, const std::string& text = {}) {
    platform::UiMessage m;
    m.id = id;
    m.slot = slot;
    m.value = value;
    m.text = *platform::GbkText::FromUtf8(text);
    dlg->channel().HandOver({&m, 1});
  }
};

QString Utf8(const std::string& s) { return QString::fromStdString(s); }

// One step of a burst: a slot message, or a change the station makes to a row itself.
struct Step {
  enum Kind { kText, kPos, kRange, kResult, kStart, kCaption } kind;
  int slot;
  std::int64_t value = 0;
  std::string text;
};

Step Text(int slot, const std::string& s) { return {Step::kText, slot, 0, s}; }
Step Pos(int slot, std::int64_t p) { return {Step::kPos, slot, p, {}}; }
Step Range(int slot, std::int64_t r) { return {Step::kRange, slot, r, {}}; }
Step Result(int slot, engine::RowResult r) { return {Step::kResult, slot, static_cast<std::int64_t>(r), {}}; }
Step Start(int slot, bool enabled) { return {Step::kStart, slot, enabled ? 1 : 0, {}}; }
Step Caption(int slot, const std::string& s) { return {Step::kCaption, slot, 0, s}; }

struct Burst {
  const char* name;
  std::vector<Step> steps;
};

// A stage's reports as the erase and scan stages send them: a text and a position a block.
void AddProgress(std::vector<Step>& steps, int slot, const std::string& what, int from, int to) {
  for (int p = from; p <= to; ++p) {
    steps.push_back(Text(slot, what + " " + std::to_string(p)));
    steps.push_back(Pos(slot, p));
  }
}

std::vector<Burst> Bursts() {
  std::vector<Burst> bursts;
  {
    Burst b{"a stage's reports, its positions past the range and its last text", {Range(0, 50)}};
    AddProgress(b.steps, 0, "正在擦除", 0, 51);
    b.steps.push_back(Text(0, "擦除完成"));
    bursts.push_back(b);
  }
  {
    Burst b{"a failure, the stage's reason and the end of the run", {Range(1, 1000)}};
    AddProgress(b.steps, 1, "正在扫描", 0, 300);
    for (const Step& s : {Text(1, "扫描失败！"), Text(1, "第 3 块写入失败"), Pos(1, 0),
                          Result(1, engine::RowResult::kFailed), Start(1, true)}) {
      b.steps.push_back(s);
    }
    bursts.push_back(b);
  }
  bursts.push_back({"a position, then a range with no position after it",
                    {Range(2, 100), Pos(2, 80), Range(2, 40), Text(2, "x")}});
  bursts.push_back({"a range between two positions", {Pos(2, 30), Range(2, 50), Pos(2, 40)}});
  bursts.push_back({"a result between the texts of two runs",
                    {Text(3, "A"), Pos(3, 70), Result(3, engine::RowResult::kPassed), Start(3, true),
                     Start(3, false), Result(3, engine::RowResult::kNone), Text(3, "B"), Pos(3, 10)}});
  bursts.push_back({"a caption and the buttons between texts",
                    {Text(4, "a"), Caption(4, "sdb"), Start(4, false), Pos(4, 5), Text(4, "b"),
                     Start(4, true), Pos(4, 6)}});
  {
    Burst b{"two slots in turn, one ends while the other reports", {Range(5, 60), Range(9, 200)}};
    for (int p = 0; p <= 60; ++p) {
      b.steps.push_back(Text(5, "五 " + std::to_string(p)));
      b.steps.push_back(Pos(9, 3 * p));
      b.steps.push_back(Pos(5, p));
      b.steps.push_back(Text(9, "九 " + std::to_string(p)));
      if (p == 30) {
        for (const Step& s : {Text(5, "格式化失败！"), Pos(5, 0), Result(5, engine::RowResult::kFailed)}) {
          b.steps.push_back(s);
        }
      }
    }
    bursts.push_back(b);
  }
  bursts.push_back({"messages of slots that do not exist amid a row's",
                    {Text(6, "a"), Text(16, "no row"), Pos(-1, 40), Pos(6, 20), Range(16, 3), Text(6, "b")}});
  return bursts;
}

// The differences between a window's bar and one drawn message by message ("" when none).
QString Differences(const CSlotProgressCtrl& shown, const CSlotProgressCtrl& reference) {
  QStringList d;
  if (shown.BarText() != reference.BarText()) d << "text '" + shown.BarText() + "' vs '" + reference.BarText() + "'";
  if (shown.Pos() != reference.Pos()) d << QStringLiteral("position %1 vs %2").arg(shown.Pos()).arg(reference.Pos());
  if (shown.Upper() != reference.Upper()) d << QStringLiteral("range %1 vs %2").arg(shown.Upper()).arg(reference.Upper());
  if (shown.BarWidth() != reference.BarWidth()) {
    d << QStringLiteral("filled width %1 vs %2").arg(shown.BarWidth()).arg(reference.BarWidth());
  }
  if (shown.RowResult() != reference.RowResult()) d << QStringLiteral("result differs");
  return d.join("; ");
}

// The bar's mark for each engine::RowResult, in the order of its values.
constexpr CSlotProgressCtrl::Result kBarResults[] = {CSlotProgressCtrl::Result::kNone, CSlotProgressCtrl::Result::kPassed,
                                                     CSlotProgressCtrl::Result::kFailed};
CSlotProgressCtrl::Result BarResult(engine::RowResult r) { return kBarResults[static_cast<int>(r)]; }

}  // namespace

class SlotRowCoalescingTest : public QObject {
  Q_OBJECT

 private slots:
  void cleanup() {
    for (int k = 0; k < engine::kSlotCount; ++k) {
      engine::SlotBusy[k].store(0);
      engine::WorkerCreated[k].store(0);
    }
  }

  void ABurstLeavesEveryRowAsMessageByMessageDrawingDoes() {
    for (const Burst& burst : Bursts()) {
      Window w;
      CProductionDlg& dlg = *w.dlg;
      // The reference: bars of the window's size that draw every change as it comes.
      std::vector<std::unique_ptr<CSlotProgressCtrl>> reference;
      for (int k = 0; k < engine::kSlotCount; ++k) {
        auto bar = std::make_unique<CSlotProgressCtrl>();
        bar->resize(dlg.Bar(k)->size());
        bar->SetRange(0, dlg.Bar(k)->Upper());
        bar->SetText(dlg.Bar(k)->BarText());
        reference.push_back(std::move(bar));
      }
      const bool same_start = Differences(*dlg.Bar(0), *reference[0]).isEmpty();
      QVERIFY2(same_start, burst.name);
      engine::SlotRows& rows = dlg.station().rows();
      int step_number = 0;
      for (const Step& s : burst.steps) {
        ++step_number;
        const bool row = s.slot >= 0 && s.slot < engine::kSlotCount;
        CSlotProgressCtrl* ref = row ? reference[static_cast<std::size_t>(s.slot)].get() : nullptr;
        switch (s.kind) {
          case Step::kText:
            w.Message(engine::WM_SLOT_TEXT, s.slot, 0, s.text);
            if (ref != nullptr) ref->SetText(Utf8(s.text));
            continue;
          case Step::kPos:
            w.Message(engine::WM_SLOT_POS, s.slot, s.value);
            if (ref != nullptr) ref->SetPos(static_cast<std::int32_t>(s.value));
            continue;
          case Step::kRange:
            w.Message(engine::WM_SLOT_RANGE, s.slot, s.value);
            if (ref != nullptr) ref->SetRange(0, static_cast<std::int32_t>(s.value));
            break;
          case Step::kResult:
            rows.SetResult(s.slot, static_cast<engine::RowResult>(s.value));
            ref->SetResult(BarResult(static_cast<engine::RowResult>(s.value)));
            break;
          case Step::kStart: rows.EnableStart(s.slot, s.value != 0); break;
          case Step::kCaption: rows.SetCaption(s.slot, *platform::GbkText::FromUtf8(s.text)); break;
        }
        // A change that is more than a new text or position: the row shows, at that moment,
        // everything sent to it before.
        if (ref == nullptr) continue;
        const QString at_change = Differences(*dlg.Bar(s.slot), *ref);
        QVERIFY2(at_change.isEmpty(), qPrintable(QStringLiteral("%1, step %2, slot %3: %4")
                                                     .arg(burst.name).arg(step_number).arg(s.slot).arg(at_change)));
        QCOMPARE(dlg.StartButton(s.slot)->isEnabled(), rows.Row(s.slot).start_enabled);
        QCOMPARE(dlg.StartButton(s.slot)->text(), Utf8(rows.Row(s.slot).caption.ToUtf8Lossy()));
      }
      // Once the window has painted, every row is as the message-by-message bars are.
      for (int k = 0; k < engine::kSlotCount; ++k) {
        CSlotProgressCtrl* ref = reference[static_cast<std::size_t>(k)].get();
        QTRY_VERIFY2(Differences(*dlg.Bar(k), *ref).isEmpty(),
                     qPrintable(QStringLiteral("%1, slot %2 at the end: %3")
                                    .arg(burst.name).arg(k).arg(Differences(*dlg.Bar(k), *ref))));
        QCOMPARE(dlg.Bar(k)->BarText(), Utf8(rows.Row(k).text.ToUtf8Lossy()));
        QCOMPARE(dlg.StartButton(k)->isEnabled(), rows.Row(k).start_enabled);
      }
    }
  }

  // A burst that moves the fill by a pixel with every position: the bar is drawn about once a
  // paint interval of the burst, not once a message. Measured against the time the burst took,
  // so a slow machine allows more paints.
  void ABurstCostsABarAFewPaintsNotOneAMessage() {
    constexpr qint64 kPaintIntervalMs = engine::SlotRowCoalescer::kPaintInterval.count();
    Window w;
    CSlotProgressCtrl* bar = w.dlg->Bar(2);
    const int width = bar->width();
    QVERIFY(width >= 300);
    w.Message(engine::WM_SLOT_RANGE, 2, width);
    w.Message(engine::WM_SLOT_POS, 2, 0);
    QTRY_COMPARE(bar->Upper(), width);
    QTest::qWait(2 * kPaintIntervalMs);
    const long before = bar->PaintCount();
    QElapsedTimer burst;
    burst.start();
    for (int p = 1; p <= width; ++p) {
      w.Message(engine::WM_SLOT_TEXT, 2, 0, "正在扫描 " + std::to_string(p));
      w.Message(engine::WM_SLOT_POS, 2, p);
    }
    const qint64 elapsed_ms = burst.elapsed();
    const QString last = Utf8("正在扫描 " + std::to_string(width));
    QTRY_COMPARE(bar->Pos(), width);
    QTRY_COMPARE(bar->BarText(), last);
    QTest::qWait(2 * kPaintIntervalMs);
    const long paints = bar->PaintCount() - before;
    // The first change at once, one a paint interval of the burst (one more for the clock's
    // rounding), the last one after it, one that Qt may add for the text, and room for two
    // paints of the window's own.
    const long allowed = 6 + elapsed_ms / kPaintIntervalMs;
    QVERIFY2(paints <= allowed, qPrintable(QStringLiteral("%1 paints for %2 positions in %3 ms (allowed %4)")
                                               .arg(paints).arg(width).arg(elapsed_ms).arg(allowed)));
    QVERIFY(paints >= 1);
  }

  // The end of the runs: when the main buttons come back, every row already shows its last
  // text and position, although they came within one paint interval.
  void TheMainButtonsComeBackAfterEveryRowShowsItsEnd() {
    Window w;
    CProductionDlg& dlg = *w.dlg;
    for (int k = 0; k < engine::kSlotCount; ++k) engine::WorkerCreated[k].store(1);
    engine::SlotBusy[7].store(1);
    dlg.station().UpdateGating();
    QPushButton* start = dlg.findChild<QPushButton*>(QStringLiteral("button1048"));
    QVERIFY(start != nullptr);
    QVERIFY(!start->isEnabled());
    QStringList behind;  // rows not shown as they are when the button came back
    bool came_back = false;
    struct Watch : QObject {
      std::function<void()> on_enabled;
      bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::EnabledChange && static_cast<QWidget*>(o)->isEnabled()) on_enabled();
        return false;
      }
    } watch;
    watch.on_enabled = [&] {
      came_back = true;
      for (int k = 0; k < engine::kSlotCount; ++k) {
        const engine::SlotRow& row = dlg.station().rows().Row(k);
        if (dlg.Bar(k)->BarText() != Utf8(row.text.ToUtf8Lossy()) || dlg.Bar(k)->Pos() != row.position) {
          behind << QString::number(k);
        }
      }
    };
    start->installEventFilter(&watch);
    for (int k = 0; k < engine::kSlotCount; ++k) {
      w.Message(engine::WM_SLOT_TEXT, k, 0, "正在格式化");
      w.Message(engine::WM_SLOT_POS, k, 40);
      w.Message(engine::WM_SLOT_TEXT, k, 0, "格式化完成 " + std::to_string(k));
      w.Message(engine::WM_SLOT_POS, k, 0);
    }
    engine::SlotBusy[7].store(0);
    dlg.station().UpdateGating();
    start->removeEventFilter(&watch);
    QVERIFY(came_back);
    QVERIFY2(behind.isEmpty(), qPrintable("rows behind: " + behind.join(", ")));
  }

  // Sixteen workers report through the window's channel at their pace and flush: each finds its
  // last text and position handled by the window (its row holds them), and the bars show them.
  void AWorkerThatFlushesFindsItsMessagesHandled() {
    Window w;
    CProductionDlg& dlg = *w.dlg;
    engine::SetSlotChannel(&dlg.channel());
    constexpr int kRounds = 40;
    constexpr int kReports = 200;
    std::atomic<int> finished{0};
    std::atomic<int> not_handled{0};
    std::vector<std::thread> workers;
    for (int k = 0; k < engine::kSlotCount; ++k) {
      workers.emplace_back([&, k] {
        const engine::SlotRows& rows = dlg.station().rows();
        for (int round = 1; round <= kRounds; ++round) {
          engine::SendSlotRange(k, kReports);
          for (int i = 0; i < kReports; ++i) {
            engine::SendSlotTextThenPos(k, platform::GbkText("r" + std::to_string(i)), i);
          }
          const platform::GbkText last("end " + std::to_string(k) + " " + std::to_string(round));
          engine::SendSlotText(k, last);
          engine::SendSlotPos(k, round);
          engine::FlushSlotMessages();
          if (rows.Row(k).text != last || rows.Row(k).position != round) not_handled.fetch_add(1);
        }
        finished.fetch_add(1);
      });
    }
    QTRY_COMPARE_WITH_TIMEOUT(finished.load(), engine::kSlotCount, 120000);
    for (std::thread& t : workers) t.join();
    QCOMPARE(not_handled.load(), 0);
    for (int k = 0; k < engine::kSlotCount; ++k) {
      const QString last = QStringLiteral("end %1 %2").arg(k).arg(kRounds);
      QTRY_COMPARE(dlg.Bar(k)->BarText(), last);
      QTRY_COMPARE(dlg.Bar(k)->Pos(), kRounds);
      QCOMPARE(dlg.Bar(k)->Upper(), kReports);
    }
    engine::SetSlotChannel(nullptr);
  }
};

QTEST_MAIN(SlotRowCoalescingTest)
#include "slot_row_coalescing_test.moc"
