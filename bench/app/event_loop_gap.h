// EventLoopGap: how long the calling thread's event loop kept a 1 ms timer waiting at worst,
// the measure of the window's benchmarks under a plug storm.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <algorithm>

class EventLoopGap {
 public:
  EventLoopGap() {
    clock_.start();
    tick_.setInterval(1);
    QObject::connect(&tick_, &QTimer::timeout, [this] {
      const qint64 now = clock_.nsecsElapsed();
      *into_ = std::max(*into_, (now - last_) / 1e6);
      last_ = now;
    });
  }
  // Starts (or restarts) the timer; the gaps from now on count into `longest_ms`.
  void Start(double& longest_ms) {
    into_ = &longest_ms;
    last_ = clock_.nsecsElapsed();
    tick_.start();
  }
  void Stop() { tick_.stop(); }

 private:
  QElapsedTimer clock_;
  QTimer tick_;
  qint64 last_ = 0;
  double own_ = 0;
  double* into_ = &own_;
};
