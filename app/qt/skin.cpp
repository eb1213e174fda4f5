#include "app/qt/skin.h"

#include <QApplication>
#include <QFile>

#include "kestrel/kestrel.h"

bool ApplySkin(QApplication& application) {
  ::ExpandFileRes(0, "SKIN_LIB", kSkinResourceId, kSkinFileName);
  QFile file(QString::fromLatin1(kSkinFileName));
  if (!file.open(QIODevice::ReadOnly)) return false;
  application.setStyleSheet(QString::fromUtf8(file.readAll()));
  return true;
}
