// One whole production run (SCAN_GRADE 0, FORMAT_TYPE 0) of sixteen simulated 1 GB disks, the
// sixteen workers running at once as the station runs them, with the time of every stage; and,
// in the same run, the bare work the format stage stands for: building one image with the
// format library and copying it with dd onto sixteen disk-sized files.
//
// Host cost of the format stage per disk: the CPU time of its thread (the simulator runs in
// the caller's thread, so its device work counts too), without the time it waits for the
// format lock. Bare work per disk: the CPU time of one library build plus one dd copy. The
// target is a ratio of at most 2.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "config/station_config.h"
#include "engine/device_table.h"
#include "engine/erase_task.h"
#include "engine/slot_model.h"
#include "fatlib/fatforge.h"
#include "format/format_rules.h"
#include "format/format_task.h"
#include "kestrel/kestrel.h"
#include "kestrel/sim/sim_folder.h"
#include "platform/system.h"
#include "station/production_stages.h"
#include "station/production_worker.h"

namespace {

namespace fs = std::filesystem;
constexpr int kDisks = 16;
constexpr std::uint32_t kBlocks = 8192;  // of 128 KB: 1 GB
constexpr std::uint32_t kBlockSectors = 256;

double ThreadCpuSeconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double ChildrenCpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_CHILDREN, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// Writes the image behind the library's descriptor (positioned at 0) into `file`.
bool SaveImage(int fd, const fs::path& file) {
  std::FILE* out = std::fopen(file.c_str(), "wb");
  if (out == nullptr || fd < 0) {
    if (out) std::fclose(out);
    return false;
  }
  std::vector<char> buffer(format::kChunkBytes);
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) ok = false;
    if (n <= 0) break;
    ok = std::fwrite(buffer.data(), 1, static_cast<std::size_t>(n), out) == static_cast<std::size_t>(n) && ok;
  }
  return std::fclose(out) == 0 && ok;
}

double Seconds(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

// The station's stages, each timed; the erase and format pauses off so that the figures are
// the work (the factory stage keeps its own one-second pause).
class TimedStages final : public engine::StageSet {
 public:
  struct Times {
    double erase = 0, fact = 0, format = 0, format_cpu = 0;
  };
  std::array<Times, kDisks> times{};

  std::int32_t RunErase(int slot) override {
    const auto start = std::chrono::steady_clock::now();
    engine::CEraseTask task;
    task.SetSettleTime(std::chrono::milliseconds(0));
    const std::int32_t r = task.Run(slot);
    times[static_cast<std::size_t>(slot)].erase = Seconds(start);
    return r;
  }
  bool RunScan(int slot) override { return station_.RunScan(slot); }
  bool RunFact(int slot) override {
    const auto start = std::chrono::steady_clock::now();
    const bool r = station_.RunFact(slot);
    times[static_cast<std::size_t>(slot)].fact = Seconds(start);
    return r;
  }
  std::int32_t RunFormat(int slot) override {
    const auto start = std::chrono::steady_clock::now();
    const double cpu = ThreadCpuSeconds();
    format::CFormatTask task;
    task.SetSettleTime(std::chrono::milliseconds(0));
    const std::int32_t r = task.Run(slot);
    times[static_cast<std::size_t>(slot)].format_cpu = ThreadCpuSeconds() - cpu;
    times[static_cast<std::size_t>(slot)].format = Seconds(start);
    return r;
  }
  std::int32_t RunVerify(int slot) override { return station_.RunVerify(slot); }

 private:
  station::CProductionStages station_;
};

// A simulator folder of its own with sixteen plugged 1 GB disks.
class SimFolder {
 public:
  SimFolder() {
    std::string pattern = (platform::TempDirectory() / "format-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return;
    dir_ = pattern;
    ::setenv("KESTREL_BACKEND", "sim", 1);
    ::setenv("KESTREL_SIM_DIR", dir_.c_str(), 1);
    kestrel::sim::DiskDescription d;
    d.blocks = kBlocks;
    d.block_sectors = kBlockSectors;
    std::string error;
    for (int i = 0; i < kDisks; ++i) ok_ = kestrel::sim::CSimFolder(dir_).Plug(d, error) != 0 && ok_;
  }
  ~SimFolder() {
    engine::ResetDeviceTable();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  bool ok() const { return ok_ && !dir_.empty(); }
  const fs::path& dir() const { return dir_; }

 private:
  fs::path dir_;
  bool ok_ = true;
};

void BM_WholeRunBesideBareWork(benchmark::State& state) {
  if (!station::CProductionStages::HasFactStage() || !station::CProductionStages::HasFormatStage()) {
    state.SkipWithError("this build lacks the factory or format stage: no whole run");
    return;
  }
  config::StationConfig& c = config::TheStationConfig();
  c.SCAN_GRADE = 0;
  c.FORMAT_TYPE = 0;
  c.AUTORUN = 0;
  c.DISK_NAME = platform::GbkText(std::string("BENCH"));
  for (auto _ : state) {
    state.PauseTiming();
    SimFolder sim;
    if (!sim.ok() || engine::EnumerateDevices() != kDisks) {
      state.SkipWithError("could not plug sixteen simulated disks");
      return;
    }
    TimedStages stages;
    state.ResumeTiming();

    // The whole run: sixteen workers at once.
    const int produced_before = engine::ProductionCount.load();
    const auto run_start = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    for (int k = 0; k < kDisks; ++k) {
      engine::BeginSlotRun(k);
      workers.emplace_back([&stages, k] { station::ProductionWorker(k, stages); });
    }
    for (auto& w : workers) w.join();
    const double run_seconds = Seconds(run_start);
    const int produced = engine::ProductionCount.load() - produced_before;

    // The bare work: one library build, then dd onto sixteen disk-sized files.
    const fs::path bare = sim.dir() / "bare";
    fs::create_directories(bare);
    ::setenv("TMPDIR", bare.c_str(), 1);
    const auto build_start = std::chrono::steady_clock::now();
    const double build_cpu0 = ThreadCpuSeconds();
    const std::uint32_t volume = kBlocks * kBlockSectors - format::kDiskReserveSectors;
    ::Disk_T(format::kLayoutStart32, format::kTrack32, volume, format::kDiskImageSectors);
    ::CreateDisk();
    ::SetLable("BENCH", 5);
    ::FlushImageDisk();
    const int fd = ::GetFilehandle();
    const fs::path image = bare / "image.bin";
    const int copied = SaveImage(fd, image) ? 0 : 1;
    ::Disk_Close();
    const double build_cpu = ThreadCpuSeconds() - build_cpu0;
    const double build_seconds = Seconds(build_start);
    ::unsetenv("TMPDIR");

    const double dd_cpu0 = ChildrenCpuSeconds();
    const auto dd_start = std::chrono::steady_clock::now();
    int dd_failures = copied == 0 ? 0 : 1;
    for (int k = 0; k < kDisks; ++k) {
      const fs::path target = bare / ("disk" + std::to_string(k));
      const std::string make = "truncate -s " + std::to_string(std::uint64_t{kBlocks} * kBlockSectors * 512) +
                               " '" + target.string() + "'";
      dd_failures += std::system(make.c_str()) != 0;
    }
    for (int k = 0; k < kDisks; ++k) {
      const fs::path target = bare / ("disk" + std::to_string(k));
      const std::string dd = "dd if='" + image.string() + "' of='" + target.string() +
                             "' bs=64k conv=notrunc status=none";
      dd_failures += std::system(dd.c_str()) != 0;
    }
    const double dd_seconds = Seconds(dd_start);
    const double dd_cpu = ChildrenCpuSeconds() - dd_cpu0;

    double erase = 0, fact = 0, format = 0, format_cpu = 0;
    for (const auto& t : stages.times) {
      erase += t.erase;
      fact += t.fact;
      format += t.format;
      format_cpu += t.format_cpu;
    }
    const double bare_cpu_per_disk = build_cpu + dd_cpu / kDisks;
    const double bare_wall_per_disk = build_seconds + dd_seconds / kDisks;
    state.counters["disks_produced"] = produced;
    state.counters["run_s"] = run_seconds;
    state.counters["erase_s_per_disk"] = erase / kDisks;
    state.counters["fact_s_per_disk"] = fact / kDisks;
    state.counters["format_wall_s_per_disk"] = format / kDisks;  // includes waiting for the lock
    state.counters["format_cpu_ms_per_disk"] = 1000 * format_cpu / kDisks;
    state.counters["bare_cpu_ms_per_disk"] = 1000 * bare_cpu_per_disk;
    state.counters["bare_wall_ms_per_disk"] = 1000 * bare_wall_per_disk;
    state.counters["bare_build_cpu_ms"] = 1000 * build_cpu;
    state.counters["bare_dd_cpu_ms_per_copy"] = 1000 * dd_cpu / kDisks;
    state.counters["format_over_bare_cpu"] = bare_cpu_per_disk > 0 ? format_cpu / kDisks / bare_cpu_per_disk : 0;
    state.counters["dd_failures"] = dd_failures;
  }
}
BENCHMARK(BM_WholeRunBesideBareWork)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
BENCHMARK_MAIN();
