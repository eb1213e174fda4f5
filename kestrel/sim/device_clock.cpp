#include "kestrel/sim/device_clock.h"

#include <sys/prctl.h>
#include <time.h>

#include <algorithm>
#include <cerrno>

namespace kestrel::sim {
namespace {

using Clock = std::chrono::steady_clock;

// How early a wait leaves its sleep to spin out the rest. It follows how late this thread's
// sleeps wake (a timer's wake-up is tens of microseconds late on a busy machine), within
// these bounds; the spin after it never lasts longer than the upper bound.
constexpr std::chrono::nanoseconds kLeastMargin{10'000};
constexpr std::chrono::nanoseconds kMostMargin{200'000};
constexpr std::chrono::nanoseconds kFirstMargin{60'000};

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

struct ThreadWait {
  ThreadWait() {
    // A sleeping thread is woken up to its timer slack late (50 us by default); the clock
    // keeps its own margin instead.
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  }
  std::chrono::nanoseconds margin = kFirstMargin;
};

void SleepUntil(Clock::time_point t) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  timespec at{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
  // steady_clock is CLOCK_MONOTONIC on Linux.
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
  }
}

}  // namespace

std::uint64_t DeviceMicroseconds(const TimingFigures& f, const DeviceWork& w) {
  const std::uint64_t page = f.page_bytes;
  const auto pages = [&](std::uint64_t bytes) { return (bytes + page - 1) / page; };
  // rate_kbs is in 1000 bytes per second: one byte takes 1000 / rate_kbs microseconds.
  const std::uint64_t bus_us = (w.bus_bytes * 1000 + f.rate_kbs - 1) / f.rate_kbs;
  return w.erased_blocks * f.erase_us + pages(w.programmed_bytes) * f.program_us +
         pages(w.read_bytes) * f.read_us + bus_us;
}

void CDeviceClock::Spend(const DeviceWork& w, Clock::time_point arrival) {
  const auto cost = std::chrono::microseconds(DeviceMicroseconds(figures_, w));
  Clock::time_point done;
  {
    std::lock_guard lock(mutex_);
    free_at_ = std::max(free_at_, arrival) + cost;
    done = free_at_;
  }
  WaitUntil(done);
}

std::chrono::nanoseconds CDeviceClock::WaitUntil(Clock::time_point done) {
  // A device reports completion the moment it is done. The wait sleeps to an absolute
  // deadline a margin before that moment and spins the rest, so a late wake-up costs the
  // margin and not the command's time.
  thread_local ThreadWait thread;
  auto now = Clock::now();
  if (done - now > thread.margin) {
    const auto wake = done - thread.margin;
    SleepUntil(wake);
    now = Clock::now();
    // Follow the wake-ups' lateness, with room above it: an eighth of the way each time.
    const auto late = std::chrono::duration_cast<std::chrono::nanoseconds>(now - wake);
    const auto want = std::clamp(late + late / 2, kLeastMargin, kMostMargin);
    thread.margin += (want - thread.margin) / 8;
  }
  const auto spin_end = now + kMostMargin;
  while (now < done && now < spin_end) {
    CpuRelax();
    now = Clock::now();
  }
  return std::chrono::duration_cast<std::chrono::nanoseconds>(now - done);
}

}  // namespace kestrel::sim
