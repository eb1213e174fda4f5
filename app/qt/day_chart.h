// CDayChart: the calendar day at a glance in the statistics dialog. One column per hour: the
// produced disks as a bar on the left, the failed ones on the right stacked by the stage that
// failed (erase, scan, fact, format, other), all on one scale; a legend names the colours.
#pragma once

#include <QColor>
#include <QRect>
#include <QWidget>
#include <array>

#include "station/production_record.h"

class CDayChart : public QWidget {
  Q_OBJECT

 public:
  explicit CDayChart(QWidget* parent = nullptr);

  void SetDay(const station::DayFigures& day);
  const station::DayFigures& day() const { return day_; }

  static QColor ProducedColour();
  static QColor FailedColour(station::FailedStage stage);

  // Where the bars lie in the widget (empty when the hour has none): for tests and tooltips.
  QRect ProducedBar(int hour) const;
  QRect FailedSegment(int hour, station::FailedStage stage) const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;

 private:
  QRect PlotArea() const;
  int Scale() const;  // the count the plot's top stands for
  int BarHeight(int count) const;
  int HourAt(const QPoint& at) const;

  station::DayFigures day_;
};
