// CMemDC: an off-screen drawing surface around one paint.
//
// Everything drawn through painter() in widget coordinates lands in an image of the paint's
// clip box; the destructor copies that box onto the real surface in one transfer. A paint that
// goes to a printer is drawn straight onto the printer's surface.
#pragma once

#include <QImage>
#include <QPainter>
#include <QRect>

class CMemDC {
 public:
  // `target`: the painter of the paint operation; `clip_box`: its clip box in widget
  // coordinates.
  CMemDC(QPainter& target, const QRect& clip_box);
  ~CMemDC();
  CMemDC(const CMemDC&) = delete;
  CMemDC& operator=(const CMemDC&) = delete;

  QPainter& painter() { return off_screen_ ? image_painter_ : target_; }
  bool off_screen() const { return off_screen_; }

 private:
  QPainter& target_;        // the surface of the paint
  QImage image_;            // the bitmap of the clip box
  QPainter image_painter_;  // draws into the bitmap, origin moved to the clip box's corner
  QRect clip_box_;
  bool off_screen_ = false;
};
