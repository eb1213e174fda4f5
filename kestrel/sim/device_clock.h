// The device-time model: how long a real controller would take for a command (block erases,
// page programs and page reads inside the flash, plus the transfer), and a clock that holds
// each command back until the modelled device would have finished it. Commands queue behind
// each other as on one device, so the modelled throughput holds over many commands even
// though single sleeps are coarse. A command's transfer is limited twice: by the disk's own
// rate and by its share of the host bus it is plugged into (bus_clock.h); it is as long as
// the slower of the two, and the flash work follows it (a real read does its flash work first:
// the command takes as long either way, and a transfer booked when the command arrives never
// leaves the bus idle while a transfer is ready for it).
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

#include <memory>

#include "kestrel/sim/bus_clock.h"
#include "kestrel/sim/disk_description.h"

namespace kestrel::sim {

struct DeviceWork {
  std::uint64_t erased_blocks = 0;
  std::uint64_t programmed_bytes = 0;  // written into the flash (in pages)
  std::uint64_t read_bytes = 0;        // read from the flash (in pages)
  std::uint64_t bus_bytes = 0;         // moved over the bus
};

// Device time of the work on the disk alone (its flash and its own transfer rate), in
// microseconds.
std::uint64_t DeviceMicroseconds(const TimingFigures& f, const DeviceWork& w);
// Time of one command of the work on a disk whose bus is idle: the flash work and the longer
// of its own transfer and the bus's, in microseconds.
std::uint64_t CommandMicroseconds(const TimingFigures& f, const BusFigures& bus, const DeviceWork& w);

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
  // A disk limited by its own figures only, or also by its share of `bus`.
  explicit CDeviceClock(const TimingFigures& figures, std::shared_ptr<CBusClock> bus = nullptr)
      : figures_(figures), bus_(std::move(bus)) {}
  // When the work of a command that arrived at `arrival` would be done on the device (which
  // finishes earlier commands first), its transfer queued on the bus; books it, waits not.
  std::chrono::steady_clock::time_point Schedule(const DeviceWork& w,
                                                 std::chrono::steady_clock::time_point arrival);
  // Schedules the command and waits until it is done. The simulator's own processing since
  // the arrival stands for the device doing the work, so it counts towards the command's time.
  void Spend(const DeviceWork& w, std::chrono::steady_clock::time_point arrival);
  const CBusClock* Bus() const { return bus_.get(); }

  // Returns at `done` (never before it), as closely after it as this machine allows; the
  // result is how long after `done` it returned.
  static std::chrono::nanoseconds WaitUntil(std::chrono::steady_clock::time_point done);

 private:
  const TimingFigures figures_;
  const std::shared_ptr<CBusClock> bus_;
  std::mutex mutex_;
  std::chrono::steady_clock::time_point free_at_{};
};

}  // namespace kestrel::sim
