// The main window under a plug storm of real USB disks (run inside the guest by
// bench/vm/storm): the window, shown on the offscreen platform with the settings file of the
// current folder, detects the disks the guest plugs and pulls, while a 1 ms timer on its
// thread records how long its event loop kept it waiting at worst.
//
//   vm_storm_window DISKS [SECONDS]
//     Prints "READY" once the window is shown and listens for disks; "SHOWN <ms> <longest wait
//     ms> <passes>" once DISKS rows offer a disk (the time since READY, the longest wait,
//     detection's passes); "PULLED <ms> <longest wait ms>" once no row has a disk again.
//   vm_storm_window --during-runs RUNNING PLUGGED [SECONDS]
//     Waits until RUNNING rows offer a disk, starts them (开始) and prints "RUNNING" once they
//     run; then "STORMED <ms> <longest wait ms> <passes> <slots running>" once PLUGGED more
//     disks have been found and 500 ms more have passed, then "WAIT at <ms>: <ms>, <n> slot
//     messages" for every wait over 50 ms (its end since RUNNING, its length, the slot messages
//     the window handled over it), and ends there without waiting for the runs (the guest
//     powers off).
// Exit status 1 when SECONDS (default 300) pass first, with what was reached.
#include <QApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/qt/production_dlg.h"
#include "bench/app/event_loop_gap.h"
#include "engine/device_table.h"
#include "engine/slot_model.h"
#include "station/production_stages.h"

namespace {

int RowsWithDisk(CProductionDlg& window) {
  int n = 0;
  for (int k = 0; k < engine::kSlotCount; ++k) n += window.station().rows().Row(k).start_enabled ? 1 : 0;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  if (::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication application(argc, argv);
  const bool during_runs = argc > 1 && std::string(argv[1]) == "--during-runs";
  const int first = during_runs ? 2 : 1;
  if (argc < first + (during_runs ? 2 : 1)) {
    std::fprintf(stderr, "usage: vm_storm_window DISKS [SECONDS] | --during-runs RUNNING PLUGGED [SECONDS]\n");
    return 2;
  }
  const int disks = std::clamp(std::atoi(argv[first]), 1, engine::kSlotCount);
  const int plugged = during_runs ? std::clamp(std::atoi(argv[first + 1]), 1, engine::kDeviceTableSize - disks) : 0;
  const int seconds_arg = first + (during_runs ? 2 : 1);
  const qint64 bound_ms = (argc > seconds_arg ? std::atoi(argv[seconds_arg]) : 300) * qint64{1000};
  station::CProductionStages stages;
  const std::string ini = (std::filesystem::current_path() / "KVD40RB.INI").string();
  auto window = std::make_unique<CProductionDlg>(stages, ini);
  if (window->Initialise() != station::Station::InitResult::kReady) {
    std::fprintf(stderr, "the settings in %s were refused\n", ini.c_str());
    return 1;
  }
  window->show();
  QApplication::processEvents();

  QElapsedTimer clock;
  clock.start();
  double longest_ms = 0;
  double longest_pull_ms = 0;
  EventLoopGap gap;
  auto pump_until = [&](const std::function<bool()>& done) {
    while (!done() && clock.elapsed() < bound_ms) QApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
  };
  auto passes = [&window] {
    const engine::DetectionThread* thread = window->station().detection_thread();
    return thread != nullptr ? thread->Passes() : -1L;
  };

  if (during_runs) {
    const bool offered = pump_until([&] { return RowsWithDisk(*window) >= disks && window->station().MainButtonsEnabled(); });
    if (!offered) {
      std::printf("NOT-OFFERED %d\n", RowsWithDisk(*window));
      return 1;
    }
    window->station().StartAll();
    if (!pump_until([] { return engine::AnySlotBusy(); })) return 1;
    const long passes_before = passes();
    gap.Note(50, [&window] { return window->channel().Handled(); });
    gap.Start(longest_ms);
    std::printf("RUNNING\n");
    std::fflush(stdout);
    const qint64 storm_start = clock.elapsed();
    // When each pass's device half ended, as the window's thread saw it.
    std::vector<qint64> pass_ends;
    auto note_passes = [&] {
      while (static_cast<long>(pass_ends.size()) < passes() - passes_before) pass_ends.push_back(clock.elapsed() - storm_start);
    };
    const bool found = pump_until([&] {
      note_passes();
      return engine::DeviceCount() >= disks + plugged;
    });
    const qint64 settled = clock.elapsed() + 500;
    pump_until([&] {
      note_passes();
      return clock.elapsed() >= settled;
    });
    int running = 0;
    for (int k = 0; k < engine::kSlotCount; ++k) running += engine::SlotBusy[k].load() != 0 ? 1 : 0;
    std::printf("%s %lld %.2f %ld %d\n", found ? "STORMED" : "NOT-STORMED",
                static_cast<long long>(clock.elapsed() - storm_start), longest_ms, passes() - passes_before,
                running);
    for (std::size_t i = 0; i < pass_ends.size(); ++i) {
      std::printf("WAIT pass %zu looked at the disks by %lld ms\n", i + 1, static_cast<long long>(pass_ends[i]));
    }
    // Every wait over 50 ms: when it ended, how long it was, the slot messages handled in it.
    for (const EventLoopGap::Wait& w : gap.waits()) {
      std::printf("WAIT at %.0f ms: %.1f ms, %ld slot messages\n", w.end_ms, w.length_ms, w.probed);
    }
    std::fflush(stdout);
    // The runs go on; the guest powers off after the figures.
    std::_Exit(found ? 0 : 1);
  }

  gap.Start(longest_ms);
  std::printf("READY\n");
  std::fflush(stdout);
  const bool shown = pump_until([&] { return RowsWithDisk(*window) >= disks; });
  std::printf("%s %lld %.2f %ld\n", shown ? "SHOWN" : "NOT-SHOWN", static_cast<long long>(clock.elapsed()),
              longest_ms, passes());
  std::fflush(stdout);
  if (!shown) return 1;
  const qint64 pull_start = clock.elapsed();
  gap.Start(longest_pull_ms);
  const bool pulled = pump_until([&] { return RowsWithDisk(*window) == 0 && engine::DeviceCount() == 0; });
  std::printf("%s %lld %.2f\n", pulled ? "PULLED" : "NOT-PULLED",
              static_cast<long long>(clock.elapsed() - pull_start), longest_pull_ms);
  std::fflush(stdout);
  gap.Stop();
  window.reset();
  return pulled ? 0 : 1;
}
