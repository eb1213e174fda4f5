#include "kestrel/sim/device_clock.h"

#include <algorithm>
#include <thread>

namespace kestrel::sim {
namespace {

// How much of a command's wait is spent yielding rather than asleep.
constexpr std::chrono::microseconds kYieldWindow{100};

}  // namespace

std::uint64_t DeviceMicroseconds(const TimingFigures& f, const DeviceWork& w) {
  const std::uint64_t page = f.page_bytes;
  const auto pages = [&](std::uint64_t bytes) { return (bytes + page - 1) / page; };
  // rate_kbs is in 1000 bytes per second: one byte takes 1000 / rate_kbs microseconds.
  const std::uint64_t bus_us = (w.bus_bytes * 1000 + f.rate_kbs - 1) / f.rate_kbs;
  return w.erased_blocks * f.erase_us + pages(w.programmed_bytes) * f.program_us +
         pages(w.read_bytes) * f.read_us + bus_us;
}

void CDeviceClock::Spend(const DeviceWork& w, std::chrono::steady_clock::time_point arrival) {
  const auto cost = std::chrono::microseconds(DeviceMicroseconds(figures_, w));
  std::chrono::steady_clock::time_point done;
  {
    std::lock_guard lock(mutex_);
    free_at_ = std::max(free_at_, arrival) + cost;
    done = free_at_;
  }
  // A device reports completion the moment it is done; a timed sleep wakes up to a timer slack
  // later, on every command. The last stretch is waited out by yielding instead.
  if (done - std::chrono::steady_clock::now() > kYieldWindow)
    std::this_thread::sleep_until(done - kYieldWindow);
  while (std::chrono::steady_clock::now() < done) std::this_thread::yield();
}

}  // namespace kestrel::sim
