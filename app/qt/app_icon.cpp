/*
 * Paints the icon at 16, 32 and 48 pixels on the first call and returns that same object from then
 * on.
 */
#include "app/qt/app_icon.h"

#include <QPainter>
#include <QPixmap>

namespace {

QIcon DrawIcon() {
  QIcon icon;
  for (int size : {16, 32, 48}) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // Shapes are placed on a 16-unit square; at 48 pixels u is 3, so the body is 30 by 24.
    const qreal u = size / 16.0;
    // The disk's body and its plug.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x2f, 0x6f, 0xb3));
    p.drawRoundedRect(QRectF(1 * u, 4 * u, 10 * u, 8 * u), 1.5 * u, 1.5 * u);
    p.setBrush(QColor(0xb9, 0xc4, 0xcf));
    p.drawRect(QRectF(11 * u, 5.5 * u, 4 * u, 5 * u));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(3 * u, 7 * u, 6 * u, 2 * u));
    icon.addPixmap(pixmap);
  }
  return icon;
}

}  // namespace

const QIcon& AppIcon() {
  static const QIcon icon = DrawIcon();
  return icon;
}
