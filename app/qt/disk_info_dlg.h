// CDiskInfoDlg: the disk information of one slot ("属性"), shown as the slot record holds it.
#pragma once

#include <QDialog>

#include "station/disk_info.h"

class CDiskInfoDlg : public QDialog {
  Q_OBJECT

 public:
  CDiskInfoDlg(const station::DiskInfoTexts& texts, QWidget* parent = nullptr);
};
