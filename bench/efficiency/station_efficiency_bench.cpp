// Station efficiency: qm7140-console runs simulated disks through the whole production sequence
// with the simulator's device-time model on (USB 2.0 rate, NAND erase and program times, the
// host buses the disks share), for several geometries at SCAN_GRADE 0 and 2 and for sixteen
// disks on 1, 2, 4 and 16 buses. The measured time from "start" to the last slot's last text is
// set against the least time the same commands allow: the larger of each disk's own device
// time with the pauses the sequence prescribes (read from the simulator's shared state: what
// the disk would take on an idle bus) and each bus's time (its disks' bytes and commands over
// its rate), plus what the format lock serialises (the format library's builds, one after
// another; measured here by building the same image). Efficiency = bound / measured (the
// target is at least 0.97). The device time counts every command the station sends, so at
// grade 2 the erases the scan makes before each pattern after the first are in the bound; the
// counter bound_without_pattern_erases_s gives the bound without them.
//
// A geometry whose whole run would take minutes is run on fewer blocks of the same size (the
// label says so): the figure is a ratio of per-block costs, which the block count does not
// change, while the fixed costs of a run (detection, format) weigh more on fewer blocks.
//
// The same runs give the console's CPU seconds (user and system, of the whole process) per
// produced disk with device time on, split into the simulator's own (its controller model and
// clock, booked by the simulator per command) and the station's (the rest).
//
// Memory: the peak resident memory of the console station producing sixteen 4 GB simulated
// disks (device-time model off; the target is under 512 MB).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/erase_task.h"
// The pauses of the scan, factory and format stages; a build without those stages cannot
// make a whole run, and the figures say so.
#if __has_include("flash/fact_task.h") && __has_include("flash/scan_task.h") && \
    __has_include("format/format_task.h")
#include "fatlib/fatforge.h"
#include "flash/fact_task.h"
#include "flash/scan_task.h"
#include "format/format_rules.h"
#include "format/format_task.h"
#include "format/format_task_image.h"
#include "format/volume_image.h"
#define QM_WHOLE_SEQUENCE 1
#else
#define QM_WHOLE_SEQUENCE 0
#endif
#include "kestrel/sim/sim_folder.h"
#include "kestrel/sim/sim_state.h"
#include "platform/system.h"
#include "bench/efficiency/console_run.h"
#include "station/production_worker.h"

namespace {

using namespace bench_console;

// The geometries the efficiency target covers, at grade 0 and at grade 2 (a grade-2 block
// costs about thirteen times a grade-0 block, so grade 2 runs fewer of them).
struct Geometry {
  DiskShape grade0, grade2;
};
const Geometry kGeometries[] = {
    {{"16 x 128 MB", 16, 1024, 1024, 256, true}, {"16 x 128 MB", 16, 128, 1024, 256, true}},
    {{"16 x 512 MB, 32 KB blocks", 16, 4096, 16384, 64, true},
     {"16 x 512 MB, 32 KB blocks", 16, 512, 16384, 64, true}},
    {{"16 x 2 GB", 16, 2048, 16384, 256, true}, {"16 x 2 GB", 16, 128, 16384, 256, true}},
    {{"1 x 512 MB", 1, 2048, 4096, 256, true}, {"1 x 512 MB", 1, 128, 4096, 256, true}},
};
constexpr DiskShape kFourGb{"16 x 4 GB", 16, 16384, 16384, 512, false};  // 256 KB blocks

// One row's figures from a run.
struct RowTimes {
  std::uint64_t start_us = 0;     // device time before "start" (detection)
  std::uint64_t prepare_us = 0;   // at the format stage's first text
  std::uint64_t done_us = 0;      // at the format stage's last text
  std::uint64_t end_us = 0;       // after the run
  std::uint64_t start_bus_us = 0, end_bus_us = 0;  // bus time before "start" and after the run
  std::uint64_t start_sim_ns = 0, end_sim_ns = 0;  // the simulator's CPU, likewise
  int bus = 0;                                     // the disk's bus (0: one of its own)
  Clock::time_point last_text{};  // when the row's last text arrived
  Clock::time_point prepare_at{}, done_at{};
  bool prepared = false;
  bool formatted = false;
};

#if QM_WHOLE_SEQUENCE
// Microseconds of the pauses a slot makes at `grade` (every one outside the format lock).
std::uint64_t PausesOfRun(int grade) {
  const station::GradeStages plan = station::StagesForGrade(grade);
  std::chrono::microseconds p = flash::kFactSettleTime + format::kFormatSettleTime;
  if (plan.erase) p += engine::kEraseSettleTime;
  if (plan.scan) p += flash::kScanSettleTime;
  return static_cast<std::uint64_t>(p.count());
}

// Seconds the format lock is held for one disk of the shape: the image FORMAT_TYPE 0 builds
// for it, taken out of the library and closed (the best of a few builds, as the least time).
double LockedSecondsPerDisk(const DiskShape& shape) {
  const std::uint32_t capacity = shape.blocks * shape.block_sectors;
  const std::uint32_t volume = format::VolumeSectors(capacity, format::kDiskReserveSectors);
  double best = 1e9;
  for (int i = 0; i < 5; ++i) {
    const auto t0 = Clock::now();
    format::CTakenImage image;
    format::BuildVolumeImage({format::kLayoutStart32, format::kTrack32, false}, volume,
                             format::kDiskImageSectors, platform::GbkText(std::string("QMDISK")), nullptr);
    image.Take(::GetFilehandle());
    ::Disk_Close();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
  }
  return best;
}
#else
std::uint64_t PausesOfRun(int) { return 0; }
double LockedSecondsPerDisk(const DiskShape&) { return 0; }
#endif

// The least time the run's commands allow: the larger of every disk's own device time (with its
// pauses when `with_pauses`) and every bus's time, plus the format lock's builds in series.
// `less_us` is taken off each disk's time.
double BoundSeconds(const std::vector<RowTimes>& rows, int grade, bool with_pauses, double locked_s,
                    double less_us = 0) {
  const double pauses = with_pauses ? PausesOfRun(grade) : 0;
  double own = 0;
  std::map<int, double> buses;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const RowTimes& r = rows[i];
    own = std::max(own, static_cast<double>(r.end_us - r.start_us) + pauses - less_us);
    // A disk of its own bus is its bus's only disk.
    const int key = r.bus != 0 ? r.bus : -1 - static_cast<int>(i);
    buses[key] += static_cast<double>(r.end_bus_us - r.start_bus_us);
  }
  double bus = 0;
  for (const auto& [number, us] : buses) bus = std::max(bus, us);
  return std::max(own, bus) / 1e6 + locked_s * static_cast<double>(rows.size());
}

struct RunFigures {
  std::string error;
  double measured_s = 0;
  double bound_s = 0;
  double device_bound_s = 0;
  double bound_without_pattern_erases_s = 0;
  double cpu_s = 0;
  int produced = -1;
  double locked_device_s = 0;  // device time of the sixteen format stages
  double own_bound_s = 0;      // the largest disk's own device time and pauses
  double bus_bound_s = 0;      // the busiest bus's time
  double lock_s = 0;           // what the format lock serialises
  double sim_cpu_s = 0;        // the simulator's CPU time within cpu_s
  double format_span_s = 0;    // from the first format stage's start to the last one's end
  double before_format_s = 0;  // from start until the last slot reached its format stage
  long max_rss_kb = 0;
};

// Patterns of the full scan (grade 2); each one after the first starts from an erased block.
constexpr int kFullScanPatterns = 4;

RunFigures ProductionRun(const DiskShape& shape, int grade) {
  RunFigures f;
  if (!QM_WHOLE_SEQUENCE) {
    f.error = "this build does not carry the scan, factory and format stages";
    return f;
  }
  Workspace w(shape, grade);
  const ConsoleRun run = StartConsoleRun(w, f.error);
  if (!run.console) return f;
  ConsoleProcess& console = *run.console;
  const auto deadline = run.deadline;
  const int disks = w.disks();
  std::vector<RowTimes> rows(static_cast<std::size_t>(disks));
  for (int row = 1; row <= disks; ++row) {
    RowTimes& r = rows[static_cast<std::size_t>(row - 1)];
    r.start_us = w.DeviceUs(row);
    r.start_bus_us = w.BusUs(row);
    r.start_sim_ns = w.SimCpuNs(row);
    r.bus = w.BusOf(row);
  }
  const auto start = StartProduction(console);
  f.produced = ReadUntilStats(console, deadline, [&](int row, const std::string& text) {
    if (row > disks) return;
    RowTimes& r = rows[static_cast<std::size_t>(row - 1)];
    r.last_text = Clock::now();
    if (text == kFormatPrepareText) {
      r.prepare_us = w.DeviceUs(row);
      r.prepare_at = r.last_text;
      r.prepared = true;
    } else if (text == kFormatDoneText) {
      r.done_us = w.DeviceUs(row);
      r.done_at = r.last_text;
      r.formatted = true;
    }
  });
  if (f.produced < 0) {
    f.error = "the run did not end within the limit";
    return f;
  }
  Clock::time_point last{}, first_prepare = Clock::time_point::max(), last_done{};
  for (int row = 1; row <= disks; ++row) {
    RowTimes& r = rows[static_cast<std::size_t>(row - 1)];
    r.end_us = w.DeviceUs(row);
    r.end_bus_us = w.BusUs(row);
    if (!r.prepared || !r.formatted) {
      f.error = "row " + std::to_string(row) + " was not formatted";
      return f;
    }
    last = std::max(last, r.last_text);
    first_prepare = std::min(first_prepare, r.prepare_at);
    last_done = std::max(last_done, r.done_at);
    f.locked_device_s += static_cast<double>(r.done_us - r.prepare_us) / 1e6;
    f.before_format_s = std::max(f.before_format_s, std::chrono::duration<double>(r.prepare_at - start).count());
  }
  f.format_span_s = std::chrono::duration<double>(last_done - first_prepare).count();
  f.measured_s = std::chrono::duration<double>(last - start).count();
  f.lock_s = LockedSecondsPerDisk(shape) * disks;
  const double locked_per_disk = f.lock_s / disks;
  f.bound_s = BoundSeconds(rows, grade, true, locked_per_disk);
  f.device_bound_s = BoundSeconds(rows, grade, false, 0);
  {
    std::vector<RowTimes> own_only = rows, bus_only = rows;
    for (RowTimes& r : own_only) r.end_bus_us = r.start_bus_us;
    for (RowTimes& r : bus_only) r.end_us = r.start_us;
    f.own_bound_s = BoundSeconds(own_only, grade, true, 0);
    f.bus_bound_s = BoundSeconds(bus_only, grade, false, 0);
  }
  const double pattern_erases_us =
      grade == 2 ? double(shape.blocks) * (kFullScanPatterns - 1) * kestrel::sim::TimingFigures{}.erase_us : 0;
  f.bound_without_pattern_erases_s = BoundSeconds(rows, grade, true, locked_per_disk, pattern_erases_us);
  console.Send("exit");
  if (console.Finish(f.max_rss_kb, f.cpu_s, deadline) != 0) f.error = "the console did not end cleanly";
  for (int row = 1; row <= disks; ++row) {
    // The whole process's CPU is measured, detection included: so is the simulator's.
    f.sim_cpu_s += static_cast<double>(w.SimCpuNs(row)) / 1e9;
  }
  return f;
}

// The counters and label of one production run.
void Report(benchmark::State& state, const DiskShape& shape, int grade, const RunFigures& f,
            const std::string& what) {
  state.SetIterationTime(f.measured_s);
  const std::pair<const char*, double> counters[] = {
      {"ours", f.measured_s},           {"peer", f.bound_s},
      {"device_only_s", f.device_bound_s}, {"own_bound_s", f.own_bound_s},
      {"bus_bound_s", f.bus_bound_s},   {"lock_s", f.lock_s},
      {"efficiency", f.bound_s / f.measured_s}, {"produced", double(f.produced)},
      {"format_device_s", f.locked_device_s}, {"format_span_s", f.format_span_s},
      {"to_last_format_s", f.before_format_s}, {"cpu_s", f.cpu_s},
      {"sim_cpu_s", f.sim_cpu_s}};
  for (const auto& [name, value] : counters) state.counters[name] = value;
  const double block_mb = shape.block_sectors * 512.0 / (1024 * 1024);
  if (f.produced > 0) {
    state.counters["cpu_s_per_disk"] = f.cpu_s / f.produced;
    state.counters["station_cpu_s_per_disk"] = (f.cpu_s - f.sim_cpu_s) / f.produced;
    state.counters["sim_cpu_s_per_disk"] = f.sim_cpu_s / f.produced;
    state.counters["disks_per_hour"] = f.produced * 3600.0 / f.measured_s;
  }
  if (grade == 2) {
    state.counters["bound_without_pattern_erases_s"] = f.bound_without_pattern_erases_s;
    state.counters["efficiency_without_pattern_erases"] = f.bound_without_pattern_erases_s / f.measured_s;
  }
  char scaled[120] = "";
  if (shape.blocks != shape.full_blocks)
    std::snprintf(scaled, sizeof scaled, " (scaled: %u of its %u blocks per disk, %.0f MB)", shape.blocks,
                  shape.full_blocks, shape.blocks * block_mb);
  char label[400];
  std::snprintf(label, sizeof label, "%s%s%s, SCAN_GRADE %d: measured s vs least s; efficiency %.3f", shape.name,
                scaled, what.c_str(), grade, f.bound_s / f.measured_s);
  state.SetLabel(label);
}

std::string BusText(int buses) {
  return buses == 0 ? std::string(", a bus each") : ", " + std::to_string(buses) + (buses == 1 ? " bus" : " buses");
}

void BM_StationEfficiency(benchmark::State& state) {
  const Geometry& g = kGeometries[state.range(0)];
  const int grade = static_cast<int>(state.range(1));
  const DiskShape& shape = grade == 0 ? g.grade0 : g.grade2;
  for (auto _ : state) {
    const RunFigures f = ProductionRun(shape, grade);
    if (!f.error.empty()) {
      state.SkipWithError(f.error.c_str());
      return;
    }
    Report(state, shape, grade, f, BusText(shape.buses));
  }
}
BENCHMARK(BM_StationEfficiency)
    ->ArgsProduct({{0, 1, 2, 3}, {0, 2}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// Sixteen 128 MB disks spread over 1, 2, 4 and 16 USB 2.0 host buses (40 MB/s each, shared by
// its disks), at grade 0 and grade 2 (grade 2 on 128 of the 1024 blocks, as above).
void BM_StationBuses(benchmark::State& state) {
  const int buses = static_cast<int>(state.range(0));
  const int grade = static_cast<int>(state.range(1));
  DiskShape shape = grade == 0 ? kGeometries[0].grade0 : kGeometries[0].grade2;
  shape.buses = buses;
  for (auto _ : state) {
    const RunFigures f = ProductionRun(shape, grade);
    if (!f.error.empty()) {
      state.SkipWithError(f.error.c_str());
      return;
    }
    Report(state, shape, grade, f, BusText(buses));
  }
}
BENCHMARK(BM_StationBuses)
    ->ArgsProduct({{1, 2, 4, 16}, {0, 2}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// CPU seconds of the console per produced 4 GB disk (256 KB blocks) at grade 0 with device
// time on, measured on a whole run of sixteen 4 GB disks (a bus each), split into the
// simulator's own and the station's (the target applies to the station's).
void BM_StationCpuPerDisk(benchmark::State& state) {
  DiskShape shape = kFourGb;
  shape.timing = true;
  for (auto _ : state) {
    const RunFigures f = ProductionRun(shape, 0);
    if (!f.error.empty() || f.produced <= 0) {
      state.SkipWithError(f.error.empty() ? "no disk was produced" : f.error.c_str());
      return;
    }
    const double station = (f.cpu_s - f.sim_cpu_s) / f.produced;
    state.SetIterationTime(station);
    state.counters["ours"] = station;
    state.counters["peer"] = 2.0;
    state.counters["cpu_s_per_disk"] = f.cpu_s / f.produced;
    state.counters["sim_cpu_s_per_disk"] = f.sim_cpu_s / f.produced;
    state.counters["run_s"] = f.measured_s;
    state.counters["run_efficiency"] = f.bound_s / f.measured_s;
    state.counters["peak_rss_mb"] = static_cast<double>(f.max_rss_kb) / 1024.0;
    state.SetLabel("16 x 4 GB (256 KB blocks), SCAN_GRADE 0, device time on, a bus each: the station's own CPU s "
                   "per produced disk (the whole process's less the simulator's) vs the 2 s target");
  }
}
BENCHMARK(BM_StationCpuPerDisk)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_StationPeakMemory(benchmark::State& state) {
  for (auto _ : state) {
    const RunFigures f = ProductionRun(kFourGb, 0);
    if (!f.error.empty()) {
      state.SkipWithError(f.error.c_str());
      return;
    }
    state.SetIterationTime(f.measured_s);
    const double mb = static_cast<double>(f.max_rss_kb) / 1024.0;
    state.counters["ours"] = mb;
    state.counters["peer"] = 512;
    char label[200];
    std::snprintf(label, sizeof label, "16 x 4 GB, SCAN_GRADE 0: peak resident MB vs the 512 MB target (%s)",
                  mb < 512 ? "met" : "missed");
    state.SetLabel(label);
  }
}
BENCHMARK(BM_StationPeakMemory)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
