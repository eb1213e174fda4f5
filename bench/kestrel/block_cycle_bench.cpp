// One block cycle of the scan (erase, write, read back, ComputeBit) on a simulated 1 GB disk
// with 128 KB blocks, beside memcpy of the same bytes in the same run; and the same cycle
// with the device-time model on, to relate the station's rate to what a USB 2.0 disk allows.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "kestrel/kestrel.h"
#include "kestrel/sim/sim_folder.h"
#include "platform/system.h"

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

// Seconds one memcpy of a block takes, measured here so that the cycle can be expressed in
// memcpys of the same run.
double MemcpySeconds() {
  std::vector<std::uint8_t> from(kBlockBytes, 0x5A), to(kBlockBytes);
  constexpr int kRounds = 2000;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kRounds; ++i) {
    std::memcpy(to.data(), from.data(), kBlockBytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / kRounds;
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
  const double memcpy_seconds = MemcpySeconds();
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
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kBlockBytes);
  // The cost of one cycle in memcpys of the block (the target is at most 6).
  const double cycle_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
      static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  if (!timing) state.counters["memcpys"] = cycle_seconds / memcpy_seconds;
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

}  // namespace

BENCHMARK_MAIN();
