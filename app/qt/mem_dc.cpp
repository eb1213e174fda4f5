/*
 * The constructor opens a painter on an image, and the destructor ends it before copying the image
 * to the target.
 */
#include "app/qt/mem_dc.h"

#include <QPaintDevice>
#include <QPaintEngine>

CMemDC::CMemDC(QPainter& target, const QRect& clip_box) : target_(target), clip_box_(clip_box) {
  QPaintDevice* device = target.device();
  off_screen_ = device != nullptr && device->devType() != QInternal::Printer &&
                !clip_box.isEmpty();
  if (!off_screen_) return;
  const qreal ratio = device->devicePixelRatioF();
  // The image counts device pixels: a 100 by 40 box at ratio 2 needs 200 by 80.
  image_ = QImage(clip_box.size() * ratio, QImage::Format_ARGB32_Premultiplied);
  image_.setDevicePixelRatio(ratio);
  image_painter_.begin(&image_);
  image_painter_.setFont(target.font());
  image_painter_.translate(-clip_box.topLeft());
}

CMemDC::~CMemDC() {
  if (!off_screen_) return;
  image_painter_.end();
  target_.drawImage(clip_box_.topLeft(), image_);
}
