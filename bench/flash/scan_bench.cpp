// The full scan (grade 2: four patterns, 0xAA, 0x55, random words, complement) of simulated
// disks through the station's scan stage, one worker thread per slot as the station runs them,
// in bytes tested per second; beside it, in the same run, badblocks -w (four patterns too:
// 0xAA, 0x55, 0xFF, 0x00; the same 128 KB block size, buffered I/O as the simulator's files
// have) on files of the same size in the same file system as the simulator's disks, one
// badblocks per disk: one disk against one badblocks, and sixteen against sixteen at once.
// Both sides work in a memory file system (/dev/shm when it is tmpfs, else the temporary
// folder, which the label then names), so that neither pays a disk file system's writes: the
// simulator punches holes where badblocks would write blocks of its file.
//
// QM_FLASH_BENCH_MB sets the size of the one disk (default 1024), QM_FLASH_BENCH_MB16 that of
// each of the sixteen (default 256, so that both sides' files fit the page cache).
#include <benchmark/benchmark.h>
#include <linux/magic.h>
#include <stdlib.h>
#include <sys/statfs.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "config/ecc_limit.h"
#include "config/station_config.h"
#include "engine/detection.h"
#include "engine/device_table.h"
#include "engine/slot_messages.h"
#include "engine/slot_model.h"
#include "engine/slot_rows.h"
#include "flash/scan_task.h"
#include "kestrel/sim/sim_folder.h"
#include "platform/system.h"
#include "platform/ui_channel.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kBlockSectors = 256;  // 128 KB blocks
constexpr std::uint64_t kBlockBytes = kBlockSectors * 512;

// The folder both sides work in: /dev/shm when it is a tmpfs, else the temporary folder.
fs::path WorkFolder() {
  struct statfs st {};
  if (::statfs("/dev/shm", &st) == 0 && st.f_type == TMPFS_MAGIC) return "/dev/shm";
  return platform::TempDirectory();
}

int EnvNumber(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}

// A simulator folder with `disks` disks of `mb` MB, detected and pinned to slots 0 .. n - 1.
class BenchStation {
 public:
  BenchStation(int disks, int mb) {
    std::string pattern = (WorkFolder() / "qm-scan-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return;
    dir_ = pattern;
    ::setenv("KESTREL_BACKEND", "sim", 1);
    ::setenv("KESTREL_SIM_DIR", dir_.c_str(), 1);
    kestrel::sim::CSimFolder folder(dir_);
    for (int k = 0; k < disks; ++k) {
      kestrel::sim::DiskDescription d;
      d.blocks = static_cast<std::uint32_t>(std::uint64_t(mb) * 1024 * 1024 / kBlockBytes);
      d.block_sectors = kBlockSectors;
      d.zone_blocks = std::min(d.zone_blocks, d.blocks);
      std::string error;
      if (folder.Plug(d, error) == 0) platform::DebugOutput("scan bench: " + error);
    }
    engine::DetectDevices(rows_);
    for (int k = 0; k < disks && engine::TableEntry(k) != nullptr; ++k) {
      engine::BeginSlotRun(k);
      slots_ = k + 1;
    }
  }
  ~BenchStation() {
    for (int k = 0; k < slots_; ++k) {
      engine::EndSlotRun(k);
      engine::SlotRecords[k].ReleaseMap();
    }
    engine::ResetDeviceTable();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  int slots() const { return slots_; }
  void PrepareMaps() {
    for (int k = 0; k < slots_; ++k) {
      engine::SlotRecord& r = engine::SlotRecords[k];
      r.AllocateMap();
      for (int b = 0; b < r.BlocksPerFlash.load(); ++b) r.SetMapEntry(0, b, 1);
    }
  }

 private:
  fs::path dir_;
  engine::SlotRows rows_;
  int slots_ = 0;
};

void StationScanGrade2(benchmark::State& state) {
  state.SetLabel("in " + WorkFolder().string());
  const int disks = static_cast<int>(state.range(0));
  const int mb = static_cast<int>(state.range(1));
  config::TheStationConfig().SCAN_GRADE = 2;
  config::EccLimit.store(config::kStartupEccLimit);
  BenchStation station(disks, mb);
  if (station.slots() != disks) {
    state.SkipWithError("the simulated disks could not be made");
    return;
  }
  std::atomic<int> messages{0};
  platform::QueuedUiChannel channel([&](const platform::UiMessage&) { messages.fetch_add(1); });
  engine::SetSlotChannel(&channel);
  std::int64_t bad = 0;
  for (auto _ : state) {
    station.PrepareMaps();
    std::atomic<int> done{0}, failed{0};
    std::vector<std::thread> workers;
    for (int k = 0; k < disks; ++k) {
      workers.emplace_back([&, k] {
        flash::CScanTask task;
        task.SetSettleTime(std::chrono::milliseconds(0));
        if (!task.Run(k)) failed.fetch_add(1);
        done.fetch_add(1);
        channel.Wake();
      });
    }
    while (done.load() < disks) channel.PumpFor(std::chrono::milliseconds(20));
    for (auto& w : workers) w.join();
    channel.Pump();
    if (failed.load() != 0) state.SkipWithError("a scan failed");
    for (int k = 0; k < disks; ++k) bad += engine::SlotRecords[k].BadBlockCount.load();
  }
  engine::SetSlotChannel(nullptr);
  channel.Close();
  const std::int64_t bytes = std::int64_t{disks} * mb * 1024 * 1024;
  state.SetBytesProcessed(bytes * state.iterations());
  state.counters["disks"] = disks;
  state.counters["patterns"] = 4;
  state.counters["bad_blocks"] = static_cast<double>(bad);
  state.counters["slot_messages"] = messages.load();
}

void Badblocks(benchmark::State& state) {
  state.SetLabel("in " + WorkFolder().string());
  const int disks = static_cast<int>(state.range(0));
  const int mb = static_cast<int>(state.range(1));
  const std::uint64_t bytes = std::uint64_t(mb) * 1024 * 1024;
  std::string pattern = (WorkFolder() / "qm-badblocks-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    state.SkipWithError("no folder for the files");
    return;
  }
  const fs::path dir = pattern;
  for (auto _ : state) {
    state.PauseTiming();
    std::string command = "pids=; ";
    for (int k = 0; k < disks; ++k) {
      const fs::path file = dir / ("disk" + std::to_string(k));
      {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
      }
      fs::resize_file(file, bytes);
      command += "badblocks -B -w -b " + std::to_string(kBlockBytes) + " '" + file.string() + "' " +
                 std::to_string(bytes / kBlockBytes - 1) + " >/dev/null 2>&1 & pids=\"$pids $!\"; ";
    }
    command += "rc=0; for p in $pids; do wait $p || rc=1; done; exit $rc";
    state.ResumeTiming();
    const int rc = std::system(command.c_str());
    state.PauseTiming();
    if (rc != 0) state.SkipWithError("badblocks failed (is e2fsprogs installed?)");
    state.ResumeTiming();
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * disks * state.iterations());
  state.counters["disks"] = disks;
  state.counters["patterns"] = 4;
}

const int kOneMb = EnvNumber("QM_FLASH_BENCH_MB", 1024);
const int kSixteenMb = EnvNumber("QM_FLASH_BENCH_MB16", 256);

BENCHMARK(StationScanGrade2)->Args({1, kOneMb})->Args({16, kSixteenMb})->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(Badblocks)->Args({1, kOneMb})->Args({16, kSixteenMb})->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
