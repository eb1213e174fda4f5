// CStatisticsDlg: the day's and the month's production, with "清除" for the month; with the
// production record on, the calendar day's runs and their chart hour by hour.
#pragma once

#include <QDialog>

namespace station {
class Station;
}
class QLabel;

class CStatisticsDlg : public QDialog {
  Q_OBJECT

 public:
  // Opening the dialog takes the day's figure over (Station::OpenStatistics).
  CStatisticsDlg(station::Station& station, QWidget* parent = nullptr);

  // "清除": asks first; on OK the month's figure becomes 0 in memory and in the file.
  void Clear();

 private:
  station::Station& station_;
  QLabel* daily_;
  QLabel* monthly_;
};
