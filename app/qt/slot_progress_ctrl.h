// CSlotProgressCtrl: the progress bar of one slot row, drawn completely by itself.
//
// The filled part shows the position within the range; the slot's text is written across the
// middle, once clipped to the filled part and once to the rest, so its colour changes where the
// fill passes under it. A position change repaints only when the filled width moves by a pixel;
// every paint goes through an off-screen image copied to the screen in one transfer, and the
// background is never erased separately. Positions are not clamped to the range.
//
// A row whose run has ended carries its result: a passed row is tinted green with a check mark
// at its left end, a failed one red with a cross, so that the two are told apart from across
// the bench. The colours are properties the skin sets (qproperty-passedColour and so on).
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>
#include <cstdint>

class CSlotProgressCtrl : public QWidget {
  Q_OBJECT
  Q_PROPERTY(QColor passedColour MEMBER passed_colour_)
  Q_PROPERTY(QColor passedBackColour MEMBER passed_back_colour_)
  Q_PROPERTY(QColor failedColour MEMBER failed_colour_)
  Q_PROPERTY(QColor failedBackColour MEMBER failed_back_colour_)

 public:
  enum class Result { kNone, kPassed, kFailed };

  explicit CSlotProgressCtrl(QWidget* parent = nullptr);

  // The result of the row's last run; repaints at the next paint.
  void SetResult(Result result);
  Result RowResult() const { return result_; }
  // The mark drawn for a result ("" for none).
  static QString ResultMark(Result result);

  // Stores the range; does not redraw.
  void SetRange(std::int32_t lower, std::int32_t upper);
  // Stores the position and returns the previous one; repaints at once when the filled width
  // differs from the last one.
  std::int32_t SetPos(std::int32_t position);
  // The text drawn in the bar; repaints at the next paint.
  void SetText(const QString& text);

  // The control's window text, separate from the bar's text. A null text counts as empty.
  void SetWindowText(const QString& text);
  // Copies at most `size` bytes of the window text (UTF-8) into `buffer`; returns the smaller
  // of `size` and the text's length, or 0 when nothing can be copied.
  int GetWindowText(char* buffer, int size) const;

  // The filled width for a position: truncate((pos - lower) / (upper - lower) * width) in
  // floating point, held within the 32-bit range; 0 for an empty range.
  static std::int32_t FilledWidth(std::int32_t pos, std::int32_t lower, std::int32_t upper,
                                  int width);

  std::int32_t Pos() const { return pos_; }
  std::int32_t Lower() const { return lower_; }
  std::int32_t Upper() const { return upper_; }
  std::int32_t Step() const { return step_; }
  const QString& BarText() const { return bar_text_; }
  std::int32_t BarWidth() const { return bar_width_; }
  bool ShowText() const { return show_text_; }
  void SetShowText(bool show) { show_text_ = show; update(); }
  QColor BarColour() const { return bar_colour_; }
  QColor BackColour() const { return back_colour_; }
  QColor TextOnBarColour() const { return text_on_bar_colour_; }
  QColor TextOnBackColour() const { return text_on_back_colour_; }
  // Paints so far (the cost a position change may cause).
  long PaintCount() const { return paint_count_; }

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QString bar_text_;
  std::int32_t pos_ = 0;
  std::int32_t step_ = 1;
  std::int32_t upper_ = 100;
  std::int32_t lower_ = 0;
  QString window_text_;
  bool show_text_ = true;
  std::int32_t bar_width_ = -1;
  QColor bar_colour_;
  QColor back_colour_;
  QColor text_on_back_colour_;
  QColor text_on_bar_colour_;
  long paint_count_ = 0;
  Result result_ = Result::kNone;
  QColor passed_colour_{0x1e, 0x7b, 0x34};
  QColor passed_back_colour_{0xdc, 0xf1, 0xe0};
  QColor failed_colour_{0xb3, 0x26, 0x1e};
  QColor failed_back_colour_{0xf8, 0xdc, 0xda};
};
