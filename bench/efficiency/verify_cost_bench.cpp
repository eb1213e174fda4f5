// The final test's cost: qm7140-console produces sixteen simulated 1 GB disks (and, for the
// baseline and the quick mode, sixteen 4 GB disks) at SCAN_GRADE 0
// with the simulator's device-time model on, once without the final test ([VERIFY] MODE=0,
// the baseline), once with its quick mode (MODE=1, the target: at most 2 % more time from
// "start" to the last slot's last text) and once with its full mode (MODE=2).
//
// Per run, for the disk whose final test took longest: the test's wall time (from the format
// stage's last text to "校验完成。") and the device time the simulator charged for it. Full
// mode's figure sets that wall time against the device time: the least time one write and one
// read of the whole disk (and the quick test's few sectors) allow.
//
// The final tests run outside the format lock, each while later disks still wait for it, so
// what a run gains is the time after the last format stage ends (after_last_format_s): the
// quick figure's own share (added_share) is that time against the rest of its run, a figure
// that the load of other work on the machine moves far less than the runs' whole times.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/efficiency/console_run.h"

namespace {

using namespace bench_console;

constexpr const char* kVerifyDoneText = "校验完成。";
constexpr DiskShape kOneGb{"16 x 1 GB", kDisks, 8192, 8192, 256, true};  // 128 KB blocks
constexpr DiskShape kFourGb{"16 x 4 GB", kDisks, 16384, 16384, 512, true};  // 256 KB blocks
// Arg 0: sixteen 1 GB disks, 1: sixteen 4 GB disks.
const DiskShape& ShapeOf(const benchmark::State& state) { return state.range(0) == 1 ? kFourGb : kOneGb; }

struct VerifyFigures {
  std::string error;
  double measured_s = 0;     // from "start" to the last slot's last text
  double verify_wall_s = 0;  // the slowest final test
  double verify_device_s = 0;  // the device time of that disk's final test
  double after_last_format_s = 0;  // from the last format stage's end to the last text
  int produced = -1;
};

VerifyFigures Run(const DiskShape& shape, int mode) {
  VerifyFigures f;
  Workspace w(shape, 0, mode);
  const ConsoleRun run = StartConsoleRun(w, f.error);
  if (!run.console) return f;
  ConsoleProcess& console = *run.console;
  const auto deadline = run.deadline;
  struct Row {
    Clock::time_point last{}, formatted_at{};
    std::uint64_t formatted_us = 0;
    bool verified = false;
  };
  std::vector<Row> rows(kDisks);
  const auto start = StartProduction(console);
  f.produced = ReadUntilStats(console, deadline, [&](int row, const std::string& text) {
    Row& r = rows[static_cast<std::size_t>(row - 1)];
    r.last = Clock::now();
    if (text == kFormatDoneText) {
      r.formatted_at = r.last;
      r.formatted_us = w.DeviceUs(row);
    } else if (text == kVerifyDoneText) {
      r.verified = true;
      const double wall = std::chrono::duration<double>(r.last - r.formatted_at).count();
      if (wall > f.verify_wall_s) {
        f.verify_wall_s = wall;
        f.verify_device_s = static_cast<double>(w.DeviceUs(row) - r.formatted_us) / 1e6;
      }
    }
  });
  if (f.produced < 0) {
    f.error = "the run did not end within the limit";
    return f;
  }
  Clock::time_point last{}, last_format{};
  for (const Row& r : rows) {
    last_format = std::max(last_format, r.formatted_at);
    if (mode != 0 && !r.verified) {
      f.error = "a disk did not pass its final test";
      return f;
    }
    last = std::max(last, r.last);
  }
  if (f.produced != kDisks) {
    f.error = "not every disk was produced";
    return f;
  }
  f.measured_s = std::chrono::duration<double>(last - start).count();
  f.after_last_format_s = std::chrono::duration<double>(last - last_format).count();
  console.Send("exit");
  long max_rss_kb = 0;
  double cpu_s = 0;
  if (console.Finish(max_rss_kb, cpu_s, deadline) != 0) f.error = "the console did not end cleanly";
  return f;
}

void Report(benchmark::State& state, const VerifyFigures& f) {
  state.SetIterationTime(f.measured_s);
  state.counters["produced"] = f.produced;
  state.counters["verify_wall_s"] = f.verify_wall_s;
  state.counters["verify_device_s"] = f.verify_device_s;
  state.counters["after_last_format_s"] = f.after_last_format_s;
}

void BM_ProductionBaseline(benchmark::State& state) {
  for (auto _ : state) {
    const VerifyFigures f = Run(ShapeOf(state), 0);
    if (!f.error.empty()) {
      state.SkipWithError(f.error.c_str());
      return;
    }
    Report(state, f);
    state.SetLabel(std::string(ShapeOf(state).name) + ", SCAN_GRADE 0, MODE=0: no final test");
  }
}
BENCHMARK(BM_ProductionBaseline)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_ProductionVerifyQuick(benchmark::State& state) {
  for (auto _ : state) {
    const VerifyFigures f = Run(ShapeOf(state), 1);
    if (!f.error.empty()) {
      state.SkipWithError(f.error.c_str());
      return;
    }
    Report(state, f);
    const double added = f.after_last_format_s / (f.measured_s - f.after_last_format_s);
    state.counters["added_share"] = added;
    char label[200];
    std::snprintf(label, sizeof label,
                  "%s, SCAN_GRADE 0, MODE=1 vs MODE=0 (target: ratio <= 1.02); "
                  "after the last format %.3f of the rest",
                  ShapeOf(state).name, added);
    state.SetLabel(label);
  }
}
BENCHMARK(BM_ProductionVerifyQuick)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_ProductionVerifyFull(benchmark::State& state) {
  for (auto _ : state) {
    const VerifyFigures f = Run(kOneGb, 2);
    if (!f.error.empty()) {
      state.SkipWithError(f.error.c_str());
      return;
    }
    Report(state, f);
    state.counters["ours"] = f.verify_wall_s;
    state.counters["peer"] = f.verify_device_s;
    char label[200];
    std::snprintf(label, sizeof label,
                  "16 x 1 GB, SCAN_GRADE 0, MODE=2: the slowest final test's s vs its device s "
                  "(whole disk written and read once); run %.1f s",
                  f.measured_s);
    state.SetLabel(label);
  }
}
BENCHMARK(BM_ProductionVerifyFull)->Arg(0)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
