// EventLoopGap: how long the calling thread's event loop kept a 1 ms timer waiting at worst,
// the measure of the window's benchmarks under a plug storm.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <vector>

class EventLoopGap {
 public:
  // A wait longer than the threshold of Note: when it ended (ms since Start), how long it was,
  // and how far the probe's count moved over it.
  struct Wait {
    double end_ms;
    double length_ms;
    long probed;
  };

  EventLoopGap() {
    clock_.start();
    tick_.setInterval(1);
    QObject::connect(&tick_, &QTimer::timeout, [this] {
      const qint64 now = clock_.nsecsElapsed();
      const double gap = (now - last_) / 1e6;
      *into_ = std::max(*into_, gap);
      const long count = probe_ ? probe_() : 0;
      if (probe_ && gap > threshold_ms_) Keep({(now - started_) / 1e6, gap, count - last_count_});
      last_count_ = count;
      last_ = now;
    });
  }
  // From now on waits longer than `threshold_ms` are kept (the kMaxWaits longest), with how far
  // `probe` (a count, such as the messages a channel has handled) moved over each.
  void Note(double threshold_ms, std::function<long()> probe) {
    threshold_ms_ = threshold_ms;
    probe_ = std::move(probe);
    last_count_ = probe_();
  }
  // In the order they ended.
  const std::vector<Wait>& waits() const { return waits_; }
  // Starts (or restarts) the timer; the gaps from now on count into `longest_ms`.
  void Start(double& longest_ms) {
    into_ = &longest_ms;
    last_ = started_ = clock_.nsecsElapsed();
    waits_.clear();
    tick_.start();
  }
  void Stop() { tick_.stop(); }

 private:
  // Keeps `wait`, dropping the shortest kept one when there are kMaxWaits already.
  void Keep(const Wait& wait) {
    if (waits_.size() == kMaxWaits) {
      auto shortest = std::min_element(waits_.begin(), waits_.end(),
                                       [](const Wait& a, const Wait& b) { return a.length_ms < b.length_ms; });
      if (shortest->length_ms >= wait.length_ms) return;
      waits_.erase(shortest);
    }
    waits_.push_back(wait);
  }

  QElapsedTimer clock_;
  QTimer tick_;
  static constexpr std::size_t kMaxWaits = 20;
  qint64 last_ = 0;
  qint64 started_ = 0;
  double threshold_ms_ = 0;
  std::function<long()> probe_;
  long last_count_ = 0;
  std::vector<Wait> waits_;
  double own_ = 0;
  double* into_ = &own_;
};
