/*
 * Shows one set of texts taken from the station while the dialog is built, and rewrites just the
 * monthly line after a confirmed clear. The daily line, the run lines and the chart are filled
 * once in the constructor and don't follow later changes. The station is held by reference, so it
 * must outlive the dialog.
 */
#include "app/qt/statistics_dlg.h"

#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <utility>

#include "app/qt/day_chart.h"
#include "app/qt/gbk_qt.h"
#include "station/station.h"

CStatisticsDlg::CStatisticsDlg(station::Station& station, QWidget* parent)
    : QDialog(parent), station_(station), daily_(new QLabel(this)), monthly_(new QLabel(this)) {
  const station::StatisticsTexts texts = station_.OpenStatistics();
  setWindowTitle(ToQString(texts.title));
  daily_->setObjectName(QStringLiteral("line1009"));
  daily_->setText(ToQString(texts.daily));
  monthly_->setObjectName(QStringLiteral("line1010"));
  monthly_->setText(ToQString(texts.monthly));
  auto* ok = new QPushButton(QString::fromUtf8("确定"), this);
  ok->setObjectName(QStringLiteral("ok"));
  auto* clear = new QPushButton(QString::fromUtf8("清除"), this);
  clear->setObjectName(QStringLiteral("clear"));
  // Enter then closes the dialog instead of clearing, unless the clear button has the focus.
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(clear, &QPushButton::clicked, this, &CStatisticsDlg::Clear);

  auto* layout = new QGridLayout(this);
  layout->addWidget(daily_, 0, 0);
  layout->addWidget(ok, 0, 1);
  layout->addWidget(monthly_, 1, 0);
  layout->addWidget(clear, 1, 1);
  // The day's passed and failed runs, when the production record is kept.
  int row = 2;
  // The pairs point into texts, which must outlive the loop. The row advances just for a line that
  // is added: with passed empty, failed takes row 2 and the chart row 3.
  for (const auto& [text, name] : {std::pair{&texts.passed, "passed"}, std::pair{&texts.failed, "failed"}}) {
    if (text->empty()) continue;
    auto* line = new QLabel(ToQString(*text), this);
    line->setObjectName(QString::fromLatin1(name));
    layout->addWidget(line, row++, 0, 1, 2);
  }
  if (texts.day) {
    auto* chart = new CDayChart(this);
    chart->SetDay(*texts.day);
    layout->addWidget(chart, row++, 0, 1, 2);
  }
}

void CStatisticsDlg::Clear() {
  const auto answer = QMessageBox::question(this, QString::fromUtf8("信息"),
                                            QString::fromUtf8("确认要清除月生产记录吗？"),
                                            QMessageBox::Ok | QMessageBox::Cancel,
                                            QMessageBox::Cancel);
  // Escape or closing the box also gives Cancel, so the month is kept.
  if (answer != QMessageBox::Ok) return;
  const station::StatisticsTexts texts = station_.ClearMonth();
  monthly_->setText(ToQString(texts.monthly));
}
