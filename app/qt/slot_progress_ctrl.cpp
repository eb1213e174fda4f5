#include "app/qt/slot_progress_ctrl.h"

#include <QFont>
#include <QPaintEvent>
#include <QPainter>
#include <QPalette>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "app/qt/mem_dc.h"

CSlotProgressCtrl::CSlotProgressCtrl(QWidget* parent) : QWidget(parent) {
  // The system colours, read once.
  const QPalette system = palette();
  bar_colour_ = system.color(QPalette::Active, QPalette::Highlight);
  back_colour_ = system.color(QPalette::Active, QPalette::Base);
  text_on_back_colour_ = bar_colour_;
  text_on_bar_colour_ = back_colour_;
  // The control paints every pixel itself whenever it draws at all.
  setAttribute(Qt::WA_OpaquePaintEvent, lower_ < upper_);
  setAttribute(Qt::WA_NoSystemBackground, true);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize CSlotProgressCtrl::sizeHint() const { return QSize(360, 22); }

std::int32_t CSlotProgressCtrl::FilledWidth(std::int32_t pos, std::int32_t lower,
                                            std::int32_t upper, int width) {
  if (upper == lower) return 0;
  const double f = (static_cast<double>(pos) - lower) / (static_cast<double>(upper) - lower);
  const double w = std::trunc(f * width);
  if (std::isnan(w)) return 0;
  constexpr double kMax = std::numeric_limits<std::int32_t>::max();
  constexpr double kMin = std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(std::clamp(w, kMin, kMax));
}

void CSlotProgressCtrl::SetRange(std::int32_t lower, std::int32_t upper) {
  lower_ = lower;
  upper_ = upper;
  // With an empty range nothing is drawn, so the parent shows through.
  setAttribute(Qt::WA_OpaquePaintEvent, lower_ < upper_);
}

std::int32_t CSlotProgressCtrl::SetPos(std::int32_t position) {
  const std::int32_t previous = pos_;
  pos_ = position;
  const std::int32_t w = FilledWidth(pos_, lower_, upper_, rect().width());
  if (w != bar_width_) {
    bar_width_ = w;
    repaint();
  }
  return previous;
}

void CSlotProgressCtrl::SetText(const QString& text) {
  bar_text_ = text;
  update();
}

void CSlotProgressCtrl::SetResult(Result result) {
  if (result == result_) return;
  result_ = result;
  update();
}

QString CSlotProgressCtrl::ResultMark(Result result) {
  switch (result) {
    case Result::kPassed: return QString::fromUtf8("\u2714");  // heavy check mark
    case Result::kFailed: return QString::fromUtf8("\u2718");  // heavy ballot X
    case Result::kNone: break;
  }
  return {};
}

void CSlotProgressCtrl::SetWindowText(const QString& text) {
  const QString value = text.isNull() ? QString("") : text;
  if (value != window_text_) {
    window_text_ = value;
    update();
  }
}

int CSlotProgressCtrl::GetWindowText(char* buffer, int size) const {
  if (buffer == nullptr || size <= 0) return 0;
  const QByteArray bytes = window_text_.toUtf8();
  const int n = std::min<int>(size, static_cast<int>(bytes.size()));
  std::memcpy(buffer, bytes.constData(), static_cast<std::size_t>(n));
  return n;
}

void CSlotProgressCtrl::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  bar_width_ = -1;
}

void CSlotProgressCtrl::paintEvent(QPaintEvent* event) {
  ++paint_count_;
  if (lower_ >= upper_) return;
  const QRect r = rect();
  const double f = (static_cast<double>(pos_) - lower_) / (static_cast<double>(upper_) - lower_);

  QPainter screen(this);
  CMemDC dc(screen, event->rect());
  QPainter& p = dc.painter();

  // Done part D and the remaining part E. A filled width beyond the bar (a position above the
  // range) makes the whole bar done; below the range nothing is done. What lies outside the
  // control is cut by its edges anyway, so the parts are held within it for drawing.
  const double width = std::trunc(r.width() * f);
  const int done = static_cast<int>(std::clamp(width, 0.0, static_cast<double>(r.width())));
  const QRect d(r.left(), r.top(), done, r.height());
  const QRect e(r.left() + done, r.top(), r.width() - done, r.height());
  const bool passed = result_ == Result::kPassed;
  const bool marked = result_ != Result::kNone;
  p.fillRect(d, bar_colour_);
  p.fillRect(e, !marked ? back_colour_ : passed ? passed_back_colour_ : failed_back_colour_);
  if (marked) {
    // A band and the mark at the left end, in the result's colour.
    const QColor colour = passed ? passed_colour_ : failed_colour_;
    const int band = std::max(4, r.height() / 5);
    p.fillRect(QRect(r.left(), r.top(), band, r.height()), colour);
    QFont bold = p.font();
    bold.setBold(true);
    p.setFont(bold);
    p.setPen(colour);
    p.drawText(QRect(r.left() + band + 3, r.top(), r.height(), r.height()),
               Qt::AlignCenter | Qt::TextSingleLine, ResultMark(result_));
    p.setFont(font());
  }

  if (show_text_ && !bar_text_.isEmpty()) {
    const int flags = Qt::AlignCenter | Qt::TextSingleLine;
    p.setClipRect(d);
    p.setPen(text_on_bar_colour_);
    p.drawText(r, flags, bar_text_);
    p.setClipRect(e);
    p.setPen(!marked ? text_on_back_colour_ : passed ? passed_colour_ : failed_colour_);
    p.drawText(r, flags, bar_text_);
    p.setClipping(false);
  }
}
