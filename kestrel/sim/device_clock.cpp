#include "kestrel/sim/device_clock.h"

#include <sys/prctl.h>
#include <time.h>

#include <algorithm>
#include <cerrno>

namespace kestrel::sim {
namespace {

using Clock = std::chrono::steady_clock;

// A wait that wakes earlier than its margin spins no longer than this.
constexpr std::chrono::nanoseconds kLongestSpin = CWakeMargin::kMost;
// One step of the margin's estimate: it rises by a quarter of it when a sleep wakes later than
// the margin and falls by three quarters when it wakes within it, so it settles where a quarter
// of the wake-ups come within the margin.
constexpr std::chrono::nanoseconds kMarginStep{4'000};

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
  CWakeMargin margin;
};

void SleepUntil(Clock::time_point t) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  timespec at{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
  // steady_clock is CLOCK_MONOTONIC on Linux.
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
  }
}

}  // namespace

void CWakeMargin::Follow(std::chrono::nanoseconds late) {
  margin_ = late > margin_ ? margin_ + kMarginStep / 4 : margin_ - kMarginStep * 3 / 4;
  margin_ = std::clamp(margin_, kLeast, kMost);
}

namespace {

std::uint64_t FlashMicroseconds(const TimingFigures& f, const DeviceWork& w) {
  const std::uint64_t page = f.page_bytes;
  const auto pages = [&](std::uint64_t bytes) { return (bytes + page - 1) / page; };
  return w.erased_blocks * f.erase_us + pages(w.programmed_bytes) * f.program_us +
         pages(w.read_bytes) * f.read_us;
}

std::uint64_t OwnTransferMicroseconds(const TimingFigures& f, const DeviceWork& w) {
  // rate_kbs is in 1000 bytes per second: one byte takes 1000 / rate_kbs microseconds.
  return (w.bus_bytes * 1000 + f.rate_kbs - 1) / f.rate_kbs;
}

}  // namespace

std::uint64_t DeviceMicroseconds(const TimingFigures& f, const DeviceWork& w) {
  return FlashMicroseconds(f, w) + OwnTransferMicroseconds(f, w);
}

std::uint64_t CommandMicroseconds(const TimingFigures& f, const BusFigures& bus, const DeviceWork& w) {
  return FlashMicroseconds(f, w) + std::max(OwnTransferMicroseconds(f, w), BusMicroseconds(bus, w.bus_bytes));
}

Clock::time_point CDeviceClock::Schedule(const DeviceWork& w, Clock::time_point arrival) {
  const auto own = std::chrono::microseconds(OwnTransferMicroseconds(figures_, w));
  const auto flash = std::chrono::microseconds(FlashMicroseconds(figures_, w));
  std::lock_guard lock(mutex_);
  const Clock::time_point start = std::max(free_at_, arrival);
  // The transfer ends when both the disk and its share of the bus have carried it; the bus
  // is asked while the disk's own queue is held, so one disk's commands cross it in order.
  Clock::time_point crossed = start + own;
  if (bus_) crossed = std::max(crossed, bus_->Reserve(start, w.bus_bytes));
  free_at_ = crossed + flash;
  return free_at_;
}

void CDeviceClock::Spend(const DeviceWork& w, Clock::time_point arrival) { WaitUntil(Schedule(w, arrival)); }

std::chrono::nanoseconds CDeviceClock::WaitUntil(Clock::time_point done) {
  // A device reports completion the moment it is done. The wait sleeps to an absolute
  // deadline a margin before that moment and spins the rest, so a late wake-up costs the
  // margin and not the command's time.
  thread_local ThreadWait thread;
  auto now = Clock::now();
  if (done - now > thread.margin.Value()) {
    const auto wake = done - thread.margin.Value();
    SleepUntil(wake);
    now = Clock::now();
    thread.margin.Follow(std::chrono::duration_cast<std::chrono::nanoseconds>(now - wake));
  }
  const auto spin_end = now + kLongestSpin;
  while (now < done && now < spin_end) {
    CpuRelax();
    now = Clock::now();
  }
  return std::chrono::duration_cast<std::chrono::nanoseconds>(now - done);
}

}  // namespace kestrel::sim
