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
