/*
 * Paints a day's hourly figures and answers tooltips over them. SetDay stores a copy of the
 * figures and asks for a repaint; everything else is worked out afresh from that copy and the
 * widget's current size, so there is no cached layout to keep in step. PlotArea and Scale are the
 * base: the bar rectangles, the grid and the hour numbers derive from them, and HourAt maps a
 * mouse position back to an hour over the same plot area.
 */
#include "app/qt/day_chart.h"

#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>
#include <algorithm>

namespace {

constexpr int kMargin = 6;
constexpr int kAxisWidth = 34;     // room for the scale's numbers
constexpr int kHourRowHeight = 16; // the hour numbers under the plot
constexpr int kLegendHeight = 20;
constexpr int kGap = 2;            // between two hours' columns
constexpr int kHoursPerDay = static_cast<int>(station::kHoursPerDay);
constexpr int kStages = static_cast<int>(station::kFailedStageCount);

// Names and colours are indexed by the value of FailedStage, so both lists must follow the order
// of that enum. A stage added there without a name here would leave a null pointer in this array.
const char* const kStageNames[kStages] = {"擦除失败", "扫描失败", "FACT失败", "格式化失败", "校验失败", "其他"};
const QRgb kStageColours[kStages] = {0xe67e22, 0xc0392b, 0x8e44ad, 0x2c7fb8, 0xd4ac0d, 0x7f8c8d};
constexpr QRgb kProducedColour = 0x27ae60;
constexpr QRgb kPlotBackground = 0xffffff;
constexpr QRgb kGridColour = 0xd5dbe3;

}  // namespace

CDayChart::CDayChart(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("dayChart"));
  // Qt then doesn't clear the background before painting, so paintEvent has to cover the whole
  // widget itself, which its first fillRect does.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

QColor CDayChart::ProducedColour() { return QColor(kProducedColour); }

QColor CDayChart::FailedColour(station::FailedStage stage) {
  return QColor(kStageColours[static_cast<std::size_t>(stage)]);
}

void CDayChart::SetDay(const station::DayFigures& day) {
  day_ = day;
  update();
}

QSize CDayChart::sizeHint() const { return {560, 220}; }
// Leaves 12 pixels to an hour at the least: two bars of 5 pixels each and the gap of 2.
QSize CDayChart::minimumSizeHint() const { return {24 * 12 + kAxisWidth + 2 * kMargin, 160}; }

QRect CDayChart::PlotArea() const {
  return QRect(kMargin + kAxisWidth, kMargin,
               width() - 2 * kMargin - kAxisWidth,
               height() - 2 * kMargin - kHourRowHeight - kLegendHeight);
}

int CDayChart::Scale() const {
  int most = 0;
  // Takes the larger of the two counts and not their sum, because the produced and failed bars
  // stand side by side on one scale.
  for (const station::HourFigures& h : day_.hours) most = std::max({most, h.produced, h.Failed()});
  // A round top: 1, 2, 5, 10, 20, 50 ... so the scale's number reads at a glance.
  int top = 1;
  // The factors run 2, 2.5, 2 and repeat; the 2.5 step always meets a top ending in 2 or its
  // multiple by ten, so the integer division is exact. A busiest hour of 37 gives 50; a day
  // without disks keeps 1, so dividing by the scale is always possible.
  for (int step = 0; top < most; ++step) top = (step % 3 == 1) ? top * 5 / 2 : top * 2;
  return top;
}

int CDayChart::BarHeight(int count) const {
  if (count <= 0) return 0;
  const QRect plot = PlotArea();
  // At least two pixels, so one disk in an hour of a busy day still shows.
  return std::max(2, static_cast<int>(static_cast<long long>(count) * plot.height() / Scale()));
}

QRect CDayChart::ProducedBar(int hour) const {
  if (hour < 0 || hour >= kHoursPerDay) return {};
  const int count = day_.hours[static_cast<std::size_t>(hour)].produced;
  if (count <= 0) return {};
  const QRect plot = PlotArea();
  const double column = static_cast<double>(plot.width()) / kHoursPerDay;
  // The left edge is computed from the fractional column width for each hour, so rounding doesn't
  // add up across the day. Half the gap goes on either side of the pair of bars.
  const int left = plot.left() + static_cast<int>(hour * column) + kGap / 2;
  const int bar = std::max(1, static_cast<int>(column / 2) - kGap / 2);
  const int h = BarHeight(count);
  // QRect's bottom() is the last row inside the plot, so bottom() + 1 is the baseline the bars
  // stand on.
  return QRect(left, plot.bottom() + 1 - h, bar, h);
}

QRect CDayChart::FailedSegment(int hour, station::FailedStage stage) const {
  if (hour < 0 || hour >= kHoursPerDay) return {};
  const station::HourFigures& figures = day_.hours[static_cast<std::size_t>(hour)];
  const auto s = static_cast<std::size_t>(stage);
  if (figures.failed[s] <= 0) return {};
  const QRect plot = PlotArea();
  const double column = static_cast<double>(plot.width()) / kHoursPerDay;
  const int bar = std::max(1, static_cast<int>(column / 2) - kGap / 2);
  const int left = plot.left() + static_cast<int>(hour * column) + kGap / 2 + bar;
  // Stacked from the bottom in stage order; each segment's top is the running sum's height, so
  // rounding never lets the stack outgrow the whole failed count.
  int below = 0;
  // With failed counts 1, 0, 3, a top of 5 and a plot of 172 pixels, the third stage spans the
  // heights of 1 and 4 disks, 34 and 137, so it is 103 pixels tall.
  for (std::size_t k = 0; k < s; ++k) below += figures.failed[k];
  const int bottom = plot.bottom() + 1 - (below > 0 ? BarHeight(below) : 0);
  const int top = plot.bottom() + 1 - BarHeight(below + figures.failed[s]);
  return QRect(left, top, bar, bottom - top);
}

void CDayChart::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), palette().window());
  const QRect plot = PlotArea();
  p.fillRect(plot, QColor(kPlotBackground));
  const int top = Scale();

  // Grid at the top and half way, with the scale's numbers.
  p.setPen(QColor(kGridColour));
  for (int part : {1, 2}) {
    // Part 1 gives the middle line and part 2 the top line.
    const int y = plot.bottom() + 1 - plot.height() * part / 2;
    p.drawLine(plot.left(), y, plot.right(), y);
  }
  p.setPen(palette().windowText().color());
  // The box is 12 pixels high and starts 6 above the plot, so the vertically centred number sits
  // level with the grid line.
  const QRect axis(kMargin, plot.top() - 6, kAxisWidth - 4, 12);
  p.drawText(axis, Qt::AlignRight | Qt::AlignVCenter, QString::number(top));
  // An odd top such as 1 or 5 has no whole half, so its middle line goes without a number.
  p.drawText(axis.translated(0, plot.height() / 2), Qt::AlignRight | Qt::AlignVCenter,
             top % 2 == 0 ? QString::number(top / 2) : QString());
  p.drawText(axis.translated(0, plot.height()), Qt::AlignRight | Qt::AlignVCenter,
             QStringLiteral("0"));

  for (int hour = 0; hour < kHoursPerDay; ++hour) {
    // An hour or stage without disks yields an empty rectangle, which fillRect ignores, so no test
    // is needed here.
    p.fillRect(ProducedBar(hour), ProducedColour());
    for (int k = 0; k < kStages; ++k) {
      const auto stage = static_cast<station::FailedStage>(k);
      p.fillRect(FailedSegment(hour, stage), FailedColour(stage));
    }
  }
  // The frame is drawn after the bars so that they don't cover it. The rectangle is one pixel
  // smaller because a one-pixel outline reaches beyond the right and bottom of the rectangle it is
  // given.
  p.setPen(QColor(kGridColour));
  p.drawRect(plot.adjusted(0, 0, -1, -1));

  // Hours 0, 3, ... 21 under their columns.
  p.setPen(palette().windowText().color());
  const double column = static_cast<double>(plot.width()) / kHoursPerDay;
  for (int hour = 0; hour < kHoursPerDay; hour += 3) {
    const QRect cell(plot.left() + static_cast<int>(hour * column), plot.bottom() + 2,
                     static_cast<int>(column * 3), kHourRowHeight);
    p.drawText(cell, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("%1时").arg(hour));
  }

  // Legend.
  int x = plot.left();
  const int y = height() - kMargin - kLegendHeight + 4;
  // Each call moves x on past its swatch and name, so the calls' order is the order on screen. The
  // entries stay on one line.
  auto legend = [&](const QColor& colour, const QString& name) {
    p.fillRect(QRect(x, y + 2, 10, 10), colour);
    x += 14;
    const int w = fontMetrics().horizontalAdvance(name);
    p.drawText(QRect(x, y - 2, w + 2, 18), Qt::AlignLeft | Qt::AlignVCenter, name);
    x += w + 12;
  };
  legend(ProducedColour(), QString::fromUtf8("合格"));
  for (int k = 0; k < kStages; ++k) {
    legend(FailedColour(static_cast<station::FailedStage>(k)), QString::fromUtf8(kStageNames[k]));
  }
}

int CDayChart::HourAt(const QPoint& at) const {
  const QRect plot = PlotArea();
  if (!plot.contains(at) || plot.width() <= 0) return -1;
  // In a plot 514 pixels wide, an offset of 257 gives 257 * 24 / 514 = hour 12. The result is used
  // directly as an index into the day's hours.
  return std::clamp((at.x() - plot.left()) * kHoursPerDay / plot.width(), 0, kHoursPerDay - 1);
}

bool CDayChart::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    const int hour = HourAt(help->pos());
    if (hour < 0) {
      // Hides a tooltip left over from an hour when the mouse rests on the axis, the legend or the
      // margin.
      QToolTip::hideText();
      return true;
    }
    const station::HourFigures& h = day_.hours[static_cast<std::size_t>(hour)];
    QString text = QString::fromUtf8("%1时：合格 %2，失败 %3").arg(hour).arg(h.produced).arg(h.Failed());
    for (int k = 0; k < kStages; ++k) {
      if (h.failed[static_cast<std::size_t>(k)] > 0) {
        text += QStringLiteral("\n%1 %2").arg(QString::fromUtf8(kStageNames[k])).arg(h.failed[static_cast<std::size_t>(k)]);
      }
    }
    QToolTip::showText(help->globalPos(), text, this);
    return true;
  }
  return QWidget::event(event);
}
