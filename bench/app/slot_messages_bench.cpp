// The window's side of the slot messages: sixteen workers report positions and texts through
// the Qt channel to the shown main window (offscreen platform), which draws them on its bars.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <string>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "app/qt/production_dlg.h"
#include "bench/app/event_loop_gap.h"
#include "config/station_config.h"
#include "engine/slot_model.h"
#include "app/qt/slot_progress_ctrl.h"
#include "engine/slot_messages.h"
#include "platform/system.h"
#include "station/production_stages.h"

namespace {

constexpr int kWorkers = 16;
constexpr int kMessagesPerWorker = 20000;
// A text every this many messages, as a stage reports a new step.
constexpr int kTextEvery = 64;

struct Bench {
  std::filesystem::path dir;
  station::CProductionStages stages;
  std::unique_ptr<CProductionDlg> window;

  Bench() {
    std::string pattern = (platform::TempDirectory() / "qm-app-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) dir = pattern;
    std::filesystem::create_directories(dir / "sim");
    ::setenv("KESTREL_BACKEND", "sim", 1);
    ::setenv("KESTREL_SIM_DIR", (dir / "sim").c_str(), 1);
    const std::string ini = (dir / "KVD40RB.INI").string();
    std::ofstream(ini, std::ios::binary) << "[KVD40RB_IIR]\r\nV_NAME=Prod\r\nP_NAME=Maker\r\n";
    window = std::make_unique<CProductionDlg>(stages, ini);
    if (window->Initialise() != station::Station::InitResult::kReady) std::abort();
    window->show();
    QApplication::processEvents();
  }
  ~Bench() {
    window.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

Bench* the_bench = nullptr;

// CPU time the calling thread has used so far, in nanoseconds.
double ThreadCpuNs() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

// Sixteen workers sending through `channel` until each has sent its messages.
void SendFromWorkers(CQtUiChannel& channel, int worker_count) {
  std::atomic<int> finished{0};
  std::vector<std::thread> workers;
  for (int k = 0; k < worker_count; ++k) {
    workers.emplace_back([&channel, &finished, k] {
      channel.Send({engine::WM_SLOT_RANGE, k, kMessagesPerWorker, {}});
      const platform::GbkText text = QM_GBK("正在扫描");
      for (int i = 1; i < kMessagesPerWorker; ++i) {
        if (i % kTextEvery == 0) channel.Send({engine::WM_SLOT_TEXT, k, 0, text});
        else channel.Send({engine::WM_SLOT_POS, k, i, {}});
      }
      channel.Send({engine::WM_SLOT_POS, k, 0, {}});
      finished.fetch_add(1);
    });
  }
  // The window's thread sleeps in its event loop between messages, as the station's does; the
  // timer only wakes it to look whether the workers are done.
  QTimer look;
  look.start(5);
  while (finished.load() < worker_count) {
    QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  look.stop();
  for (std::thread& t : workers) t.join();
}

void SlotMessagesFromSixteenWorkers(benchmark::State& state) {
  CQtUiChannel& channel = the_bench->window->channel();
  long paints_before = 0;
  for (int k = 0; k < kWorkers; ++k) paints_before += the_bench->window->Bar(k)->PaintCount();
  const int worker_count = static_cast<int>(state.range(0));
  // The window's thread: what it spends on the messages (handling and drawing), whether or
  // not the workers wait for it.
  const double ui_cpu_before = ThreadCpuNs();
  for (auto _ : state) SendFromWorkers(channel, worker_count);
  const double ui_cpu = ThreadCpuNs() - ui_cpu_before;
  long paints = -paints_before;
  for (int k = 0; k < kWorkers; ++k) paints += the_bench->window->Bar(k)->PaintCount();
  const double messages = static_cast<double>(state.iterations()) * worker_count * kMessagesPerWorker;
  state.SetItemsProcessed(state.iterations() * worker_count * kMessagesPerWorker);
  state.counters["ui_cpu_ns_per_message"] = ui_cpu / messages;
  state.counters["paints"] = benchmark::Counter(static_cast<double>(paints),
                                                benchmark::Counter::kAvgIterations);
}
BENCHMARK(SlotMessagesFromSixteenWorkers)->Arg(kWorkers)->Unit(benchmark::kMillisecond)->UseRealTime();

// The channel alone, with a handler that only counts: the peer that shows what the window's
// handling and drawing add.
void ChannelOnlyFromSixteenWorkers(benchmark::State& state) {
  long handled = 0;
  CQtUiChannel channel([&handled](const platform::UiMessage&) { ++handled; });
  for (auto _ : state) SendFromWorkers(channel, static_cast<int>(state.range(0)));
  state.SetItemsProcessed(handled);
}
BENCHMARK(ChannelOnlyFromSixteenWorkers)->Arg(kWorkers)->Unit(benchmark::kMillisecond)->UseRealTime();

// A position change that moves the fill by a pixel: one immediate paint of the bar.
void SetPosChangedWidth(benchmark::State& state) {
  CSlotProgressCtrl* bar = the_bench->window->Bar(1);
  bar->SetRange(0, bar->width());
  bar->SetText(QString::fromUtf8("正在扫描"));
  std::int32_t p = 0;
  const long before = bar->PaintCount();
  for (auto _ : state) {
    bar->SetPos(p);
    p = (p + 1) % bar->width();
  }
  state.counters["paints"] = benchmark::Counter(static_cast<double>(bar->PaintCount() - before),
                                                benchmark::Counter::kAvgIterations);
}
BENCHMARK(SetPosChangedWidth);

// A position whose filled width stays the same: no paint at all.
void SetPosUnchangedWidth(benchmark::State& state) {
  CSlotProgressCtrl* bar = the_bench->window->Bar(0);
  bar->SetRange(0, 1 << 30);
  bar->SetPos(0);
  const long before = bar->PaintCount();
  std::int32_t p = 0;
  for (auto _ : state) {
    bar->SetPos(p);
    p = (p + 1) & 0xffff;  // far below one pixel of the range
  }
  state.counters["paints"] = static_cast<double>(bar->PaintCount() - before);
}
BENCHMARK(SetPosUnchangedWidth);

// A plug storm: sixteen disks (with the device time of a USB 2.0 disk) plugged one after
// another by kestrel-sim while the window is shown, then pulled again. A timer of 1 ms on the
// window's thread measures how long its event loop kept it waiting at worst; the figure is
// that longest wait, with the device commands of a plug event beside it.
void PlugStormOfSixteenDisks(benchmark::State& state) {
  CProductionDlg& window = *the_bench->window;
  const std::string tool = (platform::ExecutableDirectory() / "kestrel-sim").string();
  const std::string sim = (the_bench->dir / "sim").string();
  auto run_tool = [&](const std::string& args) {
    return std::system((tool + " --dir '" + sim + "' " + args + " >/dev/null").c_str());
  };
  double longest_ms = 0;
  double longest_pull_ms = 0;
  bool offered_all = true;
  EventLoopGap gap;
  auto pump_until = [&](const std::function<bool()>& done) {
    QElapsedTimer limit;
    limit.start();
    while (!done() && limit.elapsed() < 60000) QApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
  };
  auto offered = [&window] {
    int n = 0;
    for (int k = 0; k < kWorkers; ++k) n += window.station().rows().Row(k).start_enabled ? 1 : 0;
    return n;
  };
  for (auto _ : state) {
    gap.Start(longest_ms);
    std::thread storm([&] {
      for (int i = 0; i < kWorkers; ++i) run_tool("plug --timing --blocks 512");
    });
    offered_all = pump_until([&] { return offered() == kWorkers; }) && offered_all;
    storm.join();
    gap.Start(longest_pull_ms);
    std::thread pull([&] { run_tool("unplug --all"); });
    pump_until([&] { return offered() == 0; });
    pull.join();
    gap.Stop();
  }
  state.counters["longest_wait_ms"] = longest_ms;
  state.counters["longest_wait_pulling_ms"] = longest_pull_ms;
  state.counters["all_offered"] = offered_all ? 1 : 0;
}
BENCHMARK(PlugStormOfSixteenDisks)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same storm while sixteen disks are being erased (grade 0, the device time of a USB 2.0
// disk): the device library's listing on the window's thread waits behind the runs' commands.
void PlugStormDuringSixteenRuns(benchmark::State& state) {
  CProductionDlg& window = *the_bench->window;
  const std::string tool = (platform::ExecutableDirectory() / "kestrel-sim").string();
  const std::string sim = (the_bench->dir / "sim").string();
  auto run_tool = [&](const std::string& args) {
    return std::system((tool + " --dir '" + sim + "' " + args + " >/dev/null").c_str());
  };
  auto pump_until = [](const std::function<bool()>& done) {
    QElapsedTimer limit;
    limit.start();
    while (!done() && limit.elapsed() < 120000) QApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
  };
  config::TheStationConfig().SCAN_GRADE = 0;
  double longest_ms = 0;
  bool ran = true;
  for (auto _ : state) {
    for (int i = 0; i < kWorkers; ++i) run_tool("plug --timing --blocks 4096");
    ran = pump_until([&window] {
      for (int k = 0; k < kWorkers; ++k) {
        if (!window.station().rows().Row(k).start_enabled) return false;
      }
      return window.station().MainButtonsEnabled();
    }) && ran;
    window.station().StartAll();
    ran = pump_until([] { return engine::AnySlotBusy(); }) && ran;
    EventLoopGap gap;
    gap.Start(longest_ms);
    std::atomic<bool> stormed{false};
    std::thread storm([&] {
      for (int i = 0; i < kWorkers - 2; ++i) run_tool("plug --timing --blocks 512");
      stormed = true;
    });
    pump_until([&] { return stormed.load(); });
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 500) QApplication::processEvents(QEventLoop::AllEvents, 5);
    gap.Stop();
    storm.join();
    ran = engine::AnySlotBusy() && ran;  // the storm came while the disks were running
    run_tool("unplug --all");
    pump_until([] { return engine::AllSlotsReady() && !engine::AnySlotBusy(); });
    QElapsedTimer drain;
    drain.start();
    while (drain.elapsed() < 1500) QApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  state.counters["longest_wait_ms"] = longest_ms;
  state.counters["during_runs"] = ran ? 1 : 0;
}
BENCHMARK(PlugStormDuringSixteenRuns)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  Bench bench;
  the_bench = &bench;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  the_bench = nullptr;
  return 0;
}
