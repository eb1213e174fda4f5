// The slot bar drawn on a grabbed image, and the paints a position change costs.
#include <QImage>
#include <QPalette>
#include <QtTest>

#include "app/qt/slot_progress_ctrl.h"

namespace {

constexpr int kWidth = 200;
constexpr int kHeight = 24;

// Counts of the bar's two fills and of other colours in one pixel column.
struct Column {
  int bar = 0, back = 0, other = 0;
};

Column ColumnAt(const QImage& image, int x, QColor bar, QColor back) {
  Column c;
  for (int y = 0; y < image.height(); ++y) {
    const QRgb p = image.pixel(x, y) | 0xff000000u;
    if (p == (bar.rgb() | 0xff000000u)) ++c.bar;
    else if (p == (back.rgb() | 0xff000000u)) ++c.back;
    else ++c.other;
  }
  return c;
}

// The text pixels: colours that are neither fill, in a rectangle.
int PixelsOf(const QImage& image, QRect area, QColor colour) {
  int n = 0;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      if ((image.pixel(x, y) | 0xff000000u) == (colour.rgb() | 0xff000000u)) ++n;
    }
  }
  return n;
}

}  // namespace

class SlotProgressCtrlTest : public QObject {
  Q_OBJECT

 private:
  // A shown bar in a parent whose background is a colour the bar never uses.
  struct Shown {
    QWidget parent;
    CSlotProgressCtrl* bar;
    Shown() : bar(new CSlotProgressCtrl(&parent)) {
      QPalette p = parent.palette();
      p.setColor(QPalette::Window, QColor(0x12, 0x34, 0x56));
      parent.setPalette(p);
      parent.setAutoFillBackground(true);
      parent.resize(kWidth + 20, kHeight + 20);
      bar->setGeometry(10, 10, kWidth, kHeight);
      parent.show();
    }
    QImage Grab() { return bar->grab().toImage().convertToFormat(QImage::Format_RGB32); }
  };

 private slots:
  void ConstructedStateFollowsTheSystemColours() {
    CSlotProgressCtrl bar;
    QCOMPARE(bar.Pos(), 0);
    QCOMPARE(bar.Step(), 1);
    QCOMPARE(bar.Lower(), 0);
    QCOMPARE(bar.Upper(), 100);
    QCOMPARE(bar.BarWidth(), -1);
    QVERIFY(bar.ShowText());
    QVERIFY(bar.BarText().isEmpty());
    QCOMPARE(bar.BarColour(), bar.palette().color(QPalette::Highlight));
    QCOMPARE(bar.BackColour(), bar.palette().color(QPalette::Base));
    QCOMPARE(bar.TextOnBackColour(), bar.BarColour());
    QCOMPARE(bar.TextOnBarColour(), bar.BackColour());
  }

  void FilledWidthTruncatesAndIsNotClamped() {
    struct Case {
      std::int32_t pos, lower, upper;
      int width;
      std::int32_t expected;
    } cases[] = {
        {0, 0, 100, 200, 0},      {50, 0, 100, 200, 100},  {1, 0, 3, 200, 66},
        {51, 0, 50, 200, 204},    {-10, 0, 100, 200, -20}, {5, 0, 0, 200, 0},
        {150, 100, 200, 200, 100}, {2147483647, -2147483647 - 1, 0, 1000, 1999},
    };
    for (const Case& c : cases) {
      QCOMPARE(CSlotProgressCtrl::FilledWidth(c.pos, c.lower, c.upper, c.width), c.expected);
    }
  }

  void DoneColourLeftOfTheSplitAndTextColoursSwapAcrossIt() {
    Shown s;
    CSlotProgressCtrl* bar = s.bar;
    bar->SetRange(0, 100);
    // A long run of a wide character, so the text crosses the split.
    bar->SetText(QStringLiteral("MMMMMMMMMMMMMMMM"));
    bar->SetPos(50);
    QVERIFY(QTest::qWaitForWindowExposed(&s.parent));
    const QImage image = s.Grab();
    const int split = CSlotProgressCtrl::FilledWidth(50, 0, 100, kWidth);
    QCOMPARE(split, kWidth / 2);
    // Columns at the far ends hold only their fill (the text is centred away from them).
    const Column left = ColumnAt(image, 1, bar->BarColour(), bar->BackColour());
    const Column right = ColumnAt(image, kWidth - 2, bar->BarColour(), bar->BackColour());
    QCOMPARE(left.bar, kHeight);
    QCOMPARE(right.back, kHeight);
    // Left of the split the text is in the window colour over the fill, right of it in the
    // highlight colour: the pixels of each half are the other part's fill colour.
    const QRect done_text(split - 30, 0, 30, kHeight);
    const QRect rest_text(split, 0, 30, kHeight);
    QVERIFY(PixelsOf(image, done_text, bar->TextOnBarColour()) > 0);
    QVERIFY(PixelsOf(image, rest_text, bar->TextOnBackColour()) > 0);
    // Without the swap the text would vanish: each half's text colour is the other's fill.
    QCOMPARE(bar->TextOnBarColour(), bar->BackColour());
    QCOMPARE(bar->TextOnBackColour(), bar->BarColour());
  }

  void RangeZeroToFiftyAtFiftyOneIsAllDone() {
    Shown s;
    s.bar->SetRange(0, 50);
    s.bar->SetPos(51);
    QVERIFY(QTest::qWaitForWindowExposed(&s.parent));
    const QImage image = s.Grab();
    for (int x = 0; x < kWidth; ++x) {
      QCOMPARE(ColumnAt(image, x, s.bar->BarColour(), s.bar->BackColour()).bar, kHeight);
    }
  }

  void EmptyTextDrawsOnlyTheTwoFills() {
    Shown s;
    s.bar->SetRange(0, 4);
    s.bar->SetPos(1);
    QVERIFY(QTest::qWaitForWindowExposed(&s.parent));
    const QImage image = s.Grab();
    for (int x = 0; x < kWidth; ++x) {
      const Column c = ColumnAt(image, x, s.bar->BarColour(), s.bar->BackColour());
      QCOMPARE(c.other, 0);
      QCOMPARE(x < kWidth / 4 ? c.bar : c.back, kHeight);
    }
  }

  void RangeZeroToZeroDrawsNothing() {
    Shown s;
    s.bar->SetText(QStringLiteral("text"));
    s.bar->SetRange(0, 0);
    s.bar->SetPos(0);
    QVERIFY(QTest::qWaitForWindowExposed(&s.parent));
    const long before = s.bar->PaintCount();
    const QImage image = s.parent.grab().toImage().convertToFormat(QImage::Format_RGB32);
    QVERIFY(s.bar->PaintCount() > before);  // it was asked to paint, and painted nothing
    const QRect area = s.bar->geometry();
    const QColor parent = s.parent.palette().color(QPalette::Window);
    QCOMPARE(PixelsOf(image, area, parent), area.width() * area.height());
  }

  void LongTextIsCentredAndCutAtBothEnds() {
    Shown s;
    s.bar->SetRange(0, 100);
    s.bar->SetPos(0);
    s.bar->SetText(QString(200, QLatin1Char('W')));
    QVERIFY(QTest::qWaitForWindowExposed(&s.parent));
    const QImage image = s.Grab();
    const QColor text = s.bar->TextOnBackColour();
    QVERIFY(PixelsOf(image, QRect(0, 0, 10, kHeight), text) > 0);
    QVERIFY(PixelsOf(image, QRect(kWidth - 10, 0, 10, kHeight), text) > 0);
  }

  void SetPosRepaintsOnlyWhenTheFilledWidthChanges() {
    Shown s;
    CSlotProgressCtrl* bar = s.bar;
    bar->SetRange(0, 1000);
    QVERIFY(QTest::qWaitForWindowExposed(&s.parent));
    QCoreApplication::processEvents();
    long paints = bar->PaintCount();
    QCOMPARE(bar->SetPos(100), 0);  // width 20: repaints at once
    QCOMPARE(bar->PaintCount(), paints + 1);
    paints = bar->PaintCount();
    QCOMPARE(bar->SetPos(100), 100);  // the same position
    QCOMPARE(bar->SetPos(104), 100);  // 20.8 pixels: still 20
    QCoreApplication::processEvents();
    QCOMPARE(bar->PaintCount(), paints);
    QCOMPARE(bar->Pos(), 104);
    bar->SetPos(105);  // 21 pixels
    QCOMPARE(bar->PaintCount(), paints + 1);
    // A resize forgets the width, so the next position change repaints even when unchanged.
    bar->resize(kWidth, kHeight + 2);
    QCoreApplication::processEvents();
    QCOMPARE(bar->BarWidth(), -1);
    paints = bar->PaintCount();
    bar->SetPos(105);
    QCOMPARE(bar->PaintCount(), paints + 1);
  }

  void SetTextAndSetRangeDoNotPaintAtOnce() {
    Shown s;
    QVERIFY(QTest::qWaitForWindowExposed(&s.parent));
    QCoreApplication::processEvents();
    const long paints = s.bar->PaintCount();
    s.bar->SetRange(0, 7);
    s.bar->SetText(QStringLiteral("x"));
    QCOMPARE(s.bar->PaintCount(), paints);
    QTRY_VERIFY(s.bar->PaintCount() > paints);  // the text is drawn at the next paint
    QCOMPARE(s.bar->BarText(), QStringLiteral("x"));
  }

  void WindowTextIsSeparateFromTheBarText() {
    CSlotProgressCtrl bar;
    bar.SetText(QStringLiteral("bar"));
    bar.SetWindowText(QStringLiteral("window"));
    char buffer[16] = {};
    QCOMPARE(bar.GetWindowText(buffer, 3), 3);
    QCOMPARE(QByteArray(buffer, 3), QByteArray("win"));
    QCOMPARE(bar.GetWindowText(buffer, 16), 6);
    QCOMPARE(QByteArray(buffer, 6), QByteArray("window"));
    QCOMPARE(bar.GetWindowText(nullptr, 16), 0);
    bar.SetWindowText(QString());
    QCOMPARE(bar.GetWindowText(buffer, 16), 0);
    QCOMPARE(bar.BarText(), QStringLiteral("bar"));
  }
};

QTEST_MAIN(SlotProgressCtrlTest)
#include "slot_progress_ctrl_test.moc"
