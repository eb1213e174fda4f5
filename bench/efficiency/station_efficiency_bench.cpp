// Station efficiency: qm7140-console runs simulated disks through the whole production sequence
// with the simulator's device-time model on (USB 2.0 rate, NAND erase and program times), for
// several geometries at SCAN_GRADE 0 and 2. The measured time from "start" to the last slot's
// last text is set against the least time the same commands allow: each disk's device time
// (read from the simulator's shared state) and the pauses the sequence prescribes, with the
// format stages in series behind the format lock. Efficiency = bound / measured (the target is
// at least 0.97). The device time counts every command the station sends, so at grade 2 the
// erases the scan makes before each pattern after the first are in the bound; the counter
// bound_without_pattern_erases_s gives the bound without them.
//
// A geometry whose whole run would take minutes is run on fewer blocks of the same size (the
// label says so): the figure is a ratio of per-block costs, which the block count does not
// change, while the fixed costs of a run (detection, format) weigh more on fewer blocks.
//
// The same runs give the console's CPU seconds (user and system, of the whole process) per
// produced disk with device time on.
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
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/erase_task.h"
// The pauses of the scan, factory and format stages; a build without those stages cannot
// make a whole run, and the figures say so.
#if __has_include("flash/fact_task.h") && __has_include("flash/scan_task.h") && \
    __has_include("format/format_task.h")
#include "flash/fact_task.h"
#include "flash/scan_task.h"
#include "format/format_task.h"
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
  Clock::time_point last_text{};  // when the row's last text arrived
  Clock::time_point prepare_at{}, done_at{};
  bool prepared = false;
  bool formatted = false;
};

#if QM_WHOLE_SEQUENCE
// Microseconds of the pauses a slot makes outside the format lock at `grade`, and under it.
std::uint64_t PausesBeforeFormat(int grade) {
  const station::GradeStages plan = station::StagesForGrade(grade);
  std::chrono::microseconds p = flash::kFactSettleTime;
  if (plan.erase) p += engine::kEraseSettleTime;
  if (plan.scan) p += flash::kScanSettleTime;
  return static_cast<std::uint64_t>(p.count());
}
std::uint64_t PausesUnderFormatLock() {
  return static_cast<std::uint64_t>(std::chrono::microseconds(format::kFormatSettleTime).count());
}
#else
std::uint64_t PausesBeforeFormat(int) { return 0; }
std::uint64_t PausesUnderFormatLock() { return 0; }
#endif

// The least time the run's commands allow: every disk's own device time and pauses, and the
// format stages one after another behind the lock, each starting no earlier than its disk is
// ready for it (earliest-ready first is the shortest order for a single lock).
// `less_us` is taken off each disk's time before its format stage.
double BoundSeconds(const std::vector<RowTimes>& rows, int grade, bool with_pauses, double less_us = 0) {
  struct Job {
    double ready, locked, tail;
  };
  std::vector<Job> jobs;
  const double before = with_pauses ? PausesBeforeFormat(grade) : 0;
  const double under = with_pauses ? PausesUnderFormatLock() : 0;
  for (const RowTimes& r : rows) {
    jobs.push_back({static_cast<double>(r.prepare_us - r.start_us) + before - less_us,
                    static_cast<double>(r.done_us - r.prepare_us) + under,
                    static_cast<double>(r.end_us - r.done_us)});
  }
  std::sort(jobs.begin(), jobs.end(), [](const Job& a, const Job& b) { return a.ready < b.ready; });
  double own = 0, lock_free = 0, least_tail = jobs.empty() ? 0 : jobs.front().tail;
  for (const Job& j : jobs) {
    own = std::max(own, j.ready + j.locked + j.tail);
    lock_free = std::max(lock_free, j.ready) + j.locked;
    least_tail = std::min(least_tail, j.tail);
  }
  return std::max(own, lock_free + least_tail) / 1e6;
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
  for (int row = 1; row <= disks; ++row) rows[static_cast<std::size_t>(row - 1)].start_us = w.DeviceUs(row);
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
  f.bound_s = BoundSeconds(rows, grade, true);
  f.device_bound_s = BoundSeconds(rows, grade, false);
  const double pattern_erases_us =
      grade == 2 ? double(shape.blocks) * (kFullScanPatterns - 1) * kestrel::sim::TimingFigures{}.erase_us : 0;
  f.bound_without_pattern_erases_s = BoundSeconds(rows, grade, true, pattern_erases_us);
  console.Send("exit");
  if (console.Finish(f.max_rss_kb, f.cpu_s, deadline) != 0) f.error = "the console did not end cleanly";
  return f;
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
    state.SetIterationTime(f.measured_s);
    state.counters["ours"] = f.measured_s;
    state.counters["peer"] = f.bound_s;
    state.counters["device_only_s"] = f.device_bound_s;
    state.counters["efficiency"] = f.bound_s / f.measured_s;
    state.counters["produced"] = f.produced;
    state.counters["format_device_s"] = f.locked_device_s;
    state.counters["format_span_s"] = f.format_span_s;
    state.counters["to_last_format_s"] = f.before_format_s;
    state.counters["cpu_s"] = f.cpu_s;
    const double block_mb = shape.block_sectors * 512.0 / (1024 * 1024);
    if (f.produced > 0) {
      state.counters["cpu_s_per_disk"] = f.cpu_s / f.produced;
    }
    if (grade == 2) {
      state.counters["bound_without_pattern_erases_s"] = f.bound_without_pattern_erases_s;
      state.counters["efficiency_without_pattern_erases"] = f.bound_without_pattern_erases_s / f.measured_s;
    }
    char scaled[120] = "";
    if (shape.blocks != shape.full_blocks)
      std::snprintf(scaled, sizeof scaled, " (scaled: %u of its %u blocks per disk, %.0f MB)", shape.blocks,
                    shape.full_blocks, shape.blocks * block_mb);
    char label[300];
    std::snprintf(label, sizeof label, "%s%s, SCAN_GRADE %d: measured s vs least s; efficiency %.3f",
                  shape.name, scaled, grade, f.bound_s / f.measured_s);
    state.SetLabel(label);
  }
}
BENCHMARK(BM_StationEfficiency)
    ->ArgsProduct({{0, 1, 2, 3}, {0, 2}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// CPU seconds of the console per produced 4 GB disk (256 KB blocks) at grade 0 with device
// time on. A whole 4 GB run takes minutes of device time, so two shorter runs of the same
// block size give the cost of a disk and of a block, and the figure is that line at the 4 GB
// disk's block count.
void BM_StationCpuPerDisk(benchmark::State& state) {
  constexpr std::uint32_t kFewer = 512, kMore = 1024, kFull = 16384;
  for (auto _ : state) {
    double per_disk[2] = {0, 0};
    const std::uint32_t blocks[2] = {kFewer, kMore};
    for (int i = 0; i < 2; ++i) {
      const DiskShape shape{"16 x 4 GB", 16, blocks[i], kFull, 512, true};
      const RunFigures f = ProductionRun(shape, 0);
      if (!f.error.empty() || f.produced <= 0) {
        state.SkipWithError(f.error.empty() ? "no disk was produced" : f.error.c_str());
        return;
      }
      per_disk[i] = f.cpu_s / f.produced;
    }
    const double per_block = (per_disk[1] - per_disk[0]) / (kMore - kFewer);
    const double fixed = per_disk[0] - per_block * kFewer;
    const double at_full = fixed + per_block * kFull;
    state.SetIterationTime(at_full);
    state.counters["ours"] = at_full;
    state.counters["peer"] = 2.0;
    state.counters["cpu_s_per_disk_512_blocks"] = per_disk[0];
    state.counters["cpu_s_per_disk_1024_blocks"] = per_disk[1];
    state.counters["cpu_ms_per_block"] = per_block * 1000;
    state.SetLabel("16 x 4 GB (256 KB blocks), SCAN_GRADE 0, device time on: CPU s per produced disk "
                   "vs the 2 s target (from runs of 512 and 1024 blocks per disk, line at 16384)");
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
