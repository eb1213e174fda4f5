/*
 * Builds a small dialog that shows the program's icon, its version and the supported firmware
 * identifier, with one button that closes it.
 */
#include "app/qt/about_dlg.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

#include "app/qt/app_icon.h"
#include "engine/device_table.h"

// Each widget gets the dialog as its parent, so Qt deletes it together with the dialog.
CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QString::fromUtf8("关于 ZPL "));
  auto* icon = new QLabel(this);
  // Object names let a widget be looked up with findChild without going by its Chinese text.
  icon->setObjectName(QStringLiteral("icon"));
  icon->setPixmap(AppIcon().pixmap(32, 32));
  auto* version = new QLabel(QString::fromUtf8("ZPL 2.0 A版"), this);
  version->setObjectName(QStringLiteral("version"));
  // The identifier as the disk carries it, the same wherever the station shows it.
  auto* note = new QLabel(QString::fromUtf8("说明：支持固件版本号 ") +
                              QString::fromLatin1(engine::kFirmwareId, engine::kFirmwareIdChars),
                          this);
  note->setObjectName(QStringLiteral("note"));
  auto* ok = new QPushButton(QString::fromUtf8("确定"), this);
  ok->setObjectName(QStringLiteral("ok"));
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);

  auto* layout = new QGridLayout(this);
  // The icon spans both rows, so the two texts stand beside it.
  layout->addWidget(icon, 0, 0, 2, 1, Qt::AlignTop);
  layout->addWidget(version, 0, 1);
  layout->addWidget(note, 1, 1);
  layout->addWidget(ok, 0, 2, Qt::AlignTop);
}
