// The device-time model: how long a real controller would take for a command (block erases,
// page programs and page reads inside the flash, plus the bus transfer), and a clock that
// holds each command back until the modelled device would have finished it. Commands queue
// behind each other as on one device, so the modelled throughput holds over many commands
// even though single sleeps are coarse.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

#include "kestrel/sim/disk_description.h"

namespace kestrel::sim {

struct DeviceWork {
  std::uint64_t erased_blocks = 0;
  std::uint64_t programmed_bytes = 0;  // written into the flash (in pages)
  std::uint64_t read_bytes = 0;        // read from the flash (in pages)
  std::uint64_t bus_bytes = 0;         // moved over the bus
};

// Device time of the work, in microseconds.
std::uint64_t DeviceMicroseconds(const TimingFigures& f, const DeviceWork& w);

// How early a wait leaves its sleep to spin out the rest: a running estimate of a low quantile
// (the lower quarter) of how late the thread's sleeps wake. A wake-up is late by a floor (the
// timer interrupt and the switch back to the thread, tens of microseconds on a busy machine)
// plus scheduling noise; a margin at the floor keeps the spin short and catches most of the
// floor, while a late outlier (a thread pushed off its CPU) moves the estimate by one small step
// only, so it never makes every later wait spin longer. The estimate stays within the bounds.
class CWakeMargin {
 public:
  static constexpr std::chrono::nanoseconds kLeast{2'000};
  static constexpr std::chrono::nanoseconds kMost{50'000};
  static constexpr std::chrono::nanoseconds kFirst{20'000};

  std::chrono::nanoseconds Value() const { return margin_; }
  // Takes in how late a sleep woke.
  void Follow(std::chrono::nanoseconds late);

 private:
  std::chrono::nanoseconds margin_ = kFirst;
};

class CDeviceClock {
 public:
  explicit CDeviceClock(const TimingFigures& figures) : figures_(figures) {}
  // Waits until the work of a command that arrived at `arrival` would be done on the device
  // (which finishes earlier commands first). The simulator's own processing since the arrival
  // stands for the device doing the work, so it counts towards the command's time.
  void Spend(const DeviceWork& w, std::chrono::steady_clock::time_point arrival);

  // Returns at `done` (never before it), as closely after it as this machine allows; the
  // result is how long after `done` it returned.
  static std::chrono::nanoseconds WaitUntil(std::chrono::steady_clock::time_point done);

 private:
  const TimingFigures figures_;
  std::mutex mutex_;
  std::chrono::steady_clock::time_point free_at_{};
};

}  // namespace kestrel::sim
