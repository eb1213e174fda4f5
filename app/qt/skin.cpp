#include "app/qt/skin.h"

#include <QApplication>

#include "kestrel/kestrel.h"
#include "platform/resource.h"

bool ApplySkin(QApplication& application) {
  const bool written = ::ExpandFileRes(0, "SKIN_LIB", kSkinResourceId, kSkinFileName) != 0;
  // The carried style is applied from memory: a file lying in the current folder (one that
  // could not be replaced, or one planted there) never decides how the station looks.
  const auto carried =
      platform::FindResource(platform::ResourceModule::kProgram, "SKIN_LIB", kSkinResourceId);
  if (carried) {
    application.setStyleSheet(QString::fromUtf8(reinterpret_cast<const char*>(carried->data()),
                                                static_cast<qsizetype>(carried->size())));
  }
  return written && carried.has_value();
}
