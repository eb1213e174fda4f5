// One block cycle of the scan (erase, write, read back, ComputeBit) on a simulated 1 GB disk
// with 128 KB blocks, beside memcpy of the same bytes in the same run, with the bytes the
// cycle copies counted (see below); the same cycle with the device-time model on, against the
// time the model gives its commands; and the device clock's waits, against their deadlines.
//
// Copies are counted by interposition: this program defines memcpy, memmove, pread and
// pwrite, so the device library's calls land here (the dynamic linker binds them to the
// program's own definitions first). While counting is on, each adds its bytes: memcpy and
// memmove in user space, pread and pwrite as the kernel's copy between the page cache and the
// caller. Copies the compiler makes inline (small fixed sizes) are not seen; a block's data is
// never moved that way.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "kestrel/kestrel.h"
#include "kestrel/sim/device_clock.h"
#include "kestrel/sim/sim_folder.h"
#include "platform/system.h"

namespace {

struct CopyCounts {
  std::atomic<bool> on{false};
  std::atomic<std::uint64_t> user{0};    // memcpy and memmove
  std::atomic<std::uint64_t> kernel{0};  // pread and pwrite
};
CopyCounts g_copies;

inline void CountUser(std::size_t n) {
  if (g_copies.on.load(std::memory_order_relaxed)) g_copies.user.fetch_add(n, std::memory_order_relaxed);
}
inline void CountKernel(ssize_t n) {
  if (n > 0 && g_copies.on.load(std::memory_order_relaxed))
    g_copies.kernel.fetch_add(static_cast<std::uint64_t>(n), std::memory_order_relaxed);
}

}  // namespace

// The interposed calls. The copies themselves are made by the string instructions, so nothing
// here calls back into memcpy.
extern "C" {
void* memcpy(void* to, const void* from, std::size_t n) {
  CountUser(n);
  void* d = to;
  asm volatile("rep movsb" : "+D"(d), "+S"(from), "+c"(n) : : "memory");
  return to;
}
void* memmove(void* to, const void* from, std::size_t n) {
  CountUser(n);
  auto* d = static_cast<unsigned char*>(to);
  auto* s = static_cast<const unsigned char*>(from);
  if (d <= s || d >= s + n) {
    asm volatile("rep movsb" : "+D"(d), "+S"(s), "+c"(n) : : "memory");
  } else {
    d += n - 1;
    s += n - 1;
    asm volatile("std\n\trep movsb\n\tcld" : "+D"(d), "+S"(s), "+c"(n) : : "memory");
  }
  return to;
}
ssize_t pread(int fd, void* buf, std::size_t n, off_t at) {
  const auto r = static_cast<ssize_t>(::syscall(SYS_pread64, fd, buf, n, at));
  CountKernel(r);
  return r;
}
ssize_t pwrite(int fd, const void* buf, std::size_t n, off_t at) {
  const auto r = static_cast<ssize_t>(::syscall(SYS_pwrite64, fd, buf, n, at));
  CountKernel(r);
  return r;
}
ssize_t pread64(int fd, void* buf, std::size_t n, off_t at) { return pread(fd, buf, n, at); }
ssize_t pwrite64(int fd, const void* buf, std::size_t n, off_t at) { return pwrite(fd, buf, n, at); }
}

namespace {

constexpr std::uint32_t kBlockSectors = 256;                 // 128 KB blocks
constexpr std::uint32_t kBlockBytes = kBlockSectors * 512;
constexpr std::uint32_t kBlocks = 8192;                      // 1 GB
constexpr int32_t kEccLimit = 4;

// A simulator folder with one plugged disk, opened.
class BenchDisk {
 public:
  explicit BenchDisk(bool timing) {
    std::string pattern = (platform::TempDirectory() / "kestrel-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return;
    dir_ = pattern;
    ::setenv("KESTREL_SIM_DIR", dir_.c_str(), 1);
    kestrel::sim::DiskDescription d;
    d.blocks = kBlocks;
    d.block_sectors = kBlockSectors;
    d.timing = timing;
    std::string error;
    kestrel::sim::CSimFolder(dir_).Plug(d, error);
    int32_t count = 0;
    DiskInit(handles_.data(), 1, &count, nullptr);
  }
  ~BenchDisk() {
    DiskExit(handles_.data(), 1);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  DeviceHandle Handle() const { return handles_[0]; }

 private:
  std::filesystem::path dir_;
  std::array<DeviceHandle, 1> handles_{};
};

// Device time the model gives one cycle: an erase, a block written and a block read.
std::uint64_t ModelMicrosecondsPerCycle() {
  const kestrel::sim::TimingFigures f;
  return kestrel::sim::DeviceMicroseconds(f, {1, 0, 0, 0}) +
         kestrel::sim::DeviceMicroseconds(f, {0, kBlockBytes, 0, kBlockBytes}) +
         kestrel::sim::DeviceMicroseconds(f, {0, 0, kBlockBytes, kBlockBytes});
}

void Cycle(benchmark::State& state, bool timing) {
  BenchDisk disk(timing);
  DeviceHandle h = disk.Handle();
  if (!h) {
    state.SkipWithError("no simulated disk");
    return;
  }
  std::vector<std::uint8_t> pattern(kBlockBytes), back(kBlockBytes);
  for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<std::uint8_t>(i * 31 + 7);
  std::uint32_t block = 0;
  g_copies.user = 0;
  g_copies.kernel = 0;
  g_copies.on = true;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const auto b = static_cast<int32_t>(block);
    const bool ok = EraseFlash(h, 0, b, 1) && WriteBlock(h, b, 1, pattern.data(), 0) &&
                    ReadBlock(h, b, 1, back.data(), 0) &&
                    ComputeBit(back.data(), pattern.data(), kBlockBytes, kEccLimit) == 0;
    if (!ok) {
      state.SkipWithError("block cycle failed");
      break;
    }
    block = (block + 1) % kBlocks;
  }
  g_copies.on = false;
  const double cycles = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kBlockBytes);
  if (timing) {
    const double cycle_us =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / cycles;
    const auto model = static_cast<double>(ModelMicrosecondsPerCycle());
    state.counters["model_us_per_cycle"] = model;
    state.counters["over_model_us_per_command"] = (cycle_us - model) / 3;
    return;
  }
  // A cycle moves two blocks over the bus: one written, one read back.
  const double moved = cycles * 2 * kBlockBytes;
  const double user = static_cast<double>(g_copies.user.load()), kernel = static_cast<double>(g_copies.kernel.load());
  state.counters["copies_per_byte_moved"] = (user + kernel) / moved;
  state.counters["user_copies_per_byte_moved"] = user / moved;
  state.counters["kernel_copies_per_byte_moved"] = kernel / moved;
  state.counters["block_copies_per_cycle"] = (user + kernel) / cycles / kBlockBytes;
}

void BM_BlockCycle(benchmark::State& state) { Cycle(state, false); }
BENCHMARK(BM_BlockCycle)->Unit(benchmark::kMicrosecond);

void BM_MemcpyOfABlock(benchmark::State& state) {
  std::vector<std::uint8_t> from(kBlockBytes, 0x5A), to(kBlockBytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), kBlockBytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kBlockBytes);
}
BENCHMARK(BM_MemcpyOfABlock)->Unit(benchmark::kMicrosecond);

void BM_BlockCycleDeviceTime(benchmark::State& state) { Cycle(state, true); }
BENCHMARK(BM_BlockCycleDeviceTime)->Unit(benchmark::kMillisecond)->Iterations(40)->UseRealTime();

// The device clock's wait for a deadline `range(0)` microseconds ahead: how late it returns,
// and the CPU time the waiting thread spends per wait (its spin, and the sleep's own cost)
// beside the CPU time of a bare sleep.
void BM_DeviceClockWait(benchmark::State& state) {
  const auto ahead = std::chrono::microseconds(state.range(0));
  std::vector<double> late;
  timespec cpu_begin{}, cpu_end{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu_begin);
  for (auto _ : state) {
    late.push_back(std::chrono::duration<double, std::micro>(
                       kestrel::sim::CDeviceClock::WaitUntil(std::chrono::steady_clock::now() + ahead))
                       .count());
  }
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu_end);
  const auto micros = [](const timespec& a, const timespec& b) {
    return (static_cast<double>(b.tv_sec - a.tv_sec) * 1e9 + static_cast<double>(b.tv_nsec - a.tv_nsec)) / 1e3;
  };
  const double cpu_us = micros(cpu_begin, cpu_end);
  // Beside it, what a bare sleep of the same length costs this thread: the floor of any wait
  // that gives its CPU away.
  constexpr int kBareSleeps = 200;
  const timespec nap{0, static_cast<long>(state.range(0)) * 1000};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu_begin);
  for (int i = 0; i < kBareSleeps; ++i) ::clock_nanosleep(CLOCK_MONOTONIC, 0, &nap, nullptr);
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu_end);
  state.counters["bare_sleep_cpu_us"] = micros(cpu_begin, cpu_end) / kBareSleeps;
  std::sort(late.begin(), late.end());
  double sum = 0;
  for (double l : late) sum += l;
  state.counters["late_us_mean"] = sum / static_cast<double>(late.size());
  state.counters["late_us_p50"] = late[late.size() / 2];
  state.counters["late_us_p99"] = late[late.size() * 99 / 100];
  state.counters["cpu_us_per_wait"] = cpu_us / static_cast<double>(late.size());
}
BENCHMARK(BM_DeviceClockWait)->Arg(300)->Arg(3000)->Iterations(500)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
