// Sixteen simulated 1 GB disks erased at SCAN_GRADE 0: through the whole station (workers,
// slot messages, the UI channel, the rows and their texts) against the same device calls made
// bare, one plain thread per disk without messages (the strict comparison), and on one thread
// for all sixteen disks. Both skip the erase's one-second settle
// pause, which is the same wait on both sides and no work of either.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "config/ecc_limit.h"
#include "config/station_config.h"
#include "engine/device_table.h"
#include "engine/erase_task.h"
#include "engine/little_endian.h"
#include "engine/slot_model.h"
#include "engine/stage_set.h"
#include "kestrel/kestrel.h"
#include "platform/system.h"
#include "platform/ui_channel.h"
#include "station/station.h"

namespace {

namespace fs = std::filesystem;
constexpr int kDisks = 16;
// 1 GB: 4096 blocks of 512 sectors (256 KB), the largest block the erase handles. The timed
// disks take the time a USB 2.0 disk would (the simulator's timing model); 64 MB keeps a run
// short.
constexpr const char* kDiskOptions = "--blocks 4096 --block-sectors 512";
constexpr const char* kTimedDiskOptions = "--blocks 256 --block-sectors 512 --timing";

class BenchEnvironment {
 public:
  explicit BenchEnvironment(const char* disk_options) {
    std::string pattern = (platform::TempDirectory() / "qm-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) dir_ = pattern;
    ::setenv("KESTREL_BACKEND", "sim", 1);
    ::setenv("KESTREL_SIM_DIR", (dir_ / "sim").c_str(), 1);
    fs::create_directories(dir_ / "sim");
    const std::string tool = std::string(QM_BIN_DIR) + "/kestrel-sim --dir '" + (dir_ / "sim").string() + "' ";
    for (int i = 0; i < kDisks; ++i) {
      if (std::system((tool + "plug " + disk_options + " >/dev/null").c_str()) != 0) ok_ = false;
    }
    std::ofstream(Ini(), std::ios::binary) << "[KVD40RB_IIR]\nSCAN_GRADE=0\nV_NAME=Prod\nP_NAME=Maker\n";
  }
  ~BenchEnvironment() {
    engine::ResetDeviceTable();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string Ini() const { return (dir_ / "KVD40RB.INI").string(); }
  bool ok() const { return ok_; }

 private:
  fs::path dir_;
  bool ok_ = true;
};

// One set of disks at a time: the device library serves the folder KESTREL_SIM_DIR names.
std::unique_ptr<BenchEnvironment> g_env;
const char* g_env_options = nullptr;

BenchEnvironment& Environment(const char* options) {
  if (g_env_options != options) {
    g_env.reset();
    g_env = std::make_unique<BenchEnvironment>(options);
    g_env_options = options;
  }
  return *g_env;
}

// The erase for real; the later stages are not part of this measurement and end the run.
class EraseOnly final : public engine::StageSet {
 public:
  std::int32_t RunErase(int slot) override {
    engine::CEraseTask task;
    task.SetSettleTime(std::chrono::milliseconds(0));
    return task.Run(slot);
  }
  bool RunScan(int) override { return false; }
  bool RunFact(int) override { return false; }
  std::int32_t RunFormat(int) override { return 0; }
  std::int32_t RunVerify(int) override { return engine::kVerifyPassed; }
};

// The front end's share: every text becomes a UTF-8 line, as the console prints it.
class TextSink final : public engine::SlotRows::Listener {
 public:
  explicit TextSink(const engine::SlotRows& rows) : rows_(rows) {}
  void RowChanged(int slot, engine::SlotRows::Change change) override {
    if (change != engine::SlotRows::Change::kText) return;
    last_ = std::to_string(slot + 1) + ": " + rows_.Row(slot).text.ToUtf8Lossy();
    bytes_ += last_.size();
  }
  std::size_t bytes() const { return bytes_; }

 private:
  const engine::SlotRows& rows_;
  std::string last_;
  std::size_t bytes_ = 0;
};

// The channel the station sends through: the queued channel, with the time each worker spends
// in a hand-over (from the call until its messages are queued, the wait for its previous
// hand-over to be handled included) added up.
class TimedChannel final : public platform::UiChannel {
 public:
  explicit TimedChannel(platform::UiChannel& inner) : inner_(inner) {}
  void HandOver(std::span<platform::UiMessage> messages) override {
    const auto t0 = std::chrono::steady_clock::now();
    inner_.HandOver(messages);
    waited_ns_ += std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count();
    handovers_.fetch_add(1, std::memory_order_relaxed);
  }
  double MicrosecondsPerHandover() const {
    const auto n = handovers_.load();
    return n ? static_cast<double>(waited_ns_.load()) / 1e3 / static_cast<double>(n) : 0.0;
  }

 private:
  platform::UiChannel& inner_;
  std::atomic<long long> waited_ns_{0};
  std::atomic<long long> handovers_{0};
};

// Nanoseconds the calling thread has spent ready to run but waiting for a CPU.
long long RunQueueWaitNs() {
  std::ifstream stat("/proc/thread-self/schedstat");
  long long on_cpu = 0, waiting = 0;
  stat >> on_cpu >> waiting;
  return waiting;
}

void BM_StationErase16(benchmark::State& state, const char* options) {
  if (!Environment(options).ok()) {
    state.SkipWithError("kestrel-sim could not plug the disks");
    return;
  }
  EraseOnly stages;
  std::unique_ptr<station::Station> s;
  // The UI thread's own time per message (handler, rows, text), as a counter.
  std::chrono::nanoseconds handling{0};
  std::size_t messages = 0;
  platform::QueuedUiChannel channel([&](const platform::UiMessage& m) {
    const auto t0 = std::chrono::steady_clock::now();
    s->HandleSlotMessage(m);
    handling += std::chrono::steady_clock::now() - t0;
    ++messages;
  });
  TimedChannel timed(channel);
  // As the front ends take them: progress at a reading pace.
  timed.SetProgressPacing(platform::ProgressPacing::kReadingPace);
  s = std::make_unique<station::Station>(timed, stages, Environment(options).Ini());
  TextSink sink(s->rows());
  s->rows().SetListener(&sink);
  if (s->Initialise() != station::Station::InitResult::kReady) {
    state.SkipWithError("the station refused its settings");
    return;
  }
  long long ui_run_queue_ns = 0;
  for (auto _ : state) {
    const auto begin = std::chrono::steady_clock::now();
    const long long queued_before = RunQueueWaitNs();
    s->StartAll();
    while (engine::AnySlotBusy()) channel.PumpFor(std::chrono::milliseconds(5));
    channel.Pump();
    const auto end = std::chrono::steady_clock::now();
    ui_run_queue_ns += RunQueueWaitNs() - queued_before;
    state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
    while (!engine::AllSlotsReady()) {
      s->OnCreateTimer();
      channel.PumpFor(std::chrono::milliseconds(1));
    }
    s->OnGatingTimer();
  }
  state.counters["text_bytes"] = static_cast<double>(sink.bytes());
  state.counters["messages"] = static_cast<double>(messages);
  state.counters["worker_us_per_handover"] = timed.MicrosecondsPerHandover();
  // The UI thread's wait for a CPU while the workers ran, per message it handled.
  state.counters["ui_cpu_wait_us_per_message"] =
      messages ? static_cast<double>(ui_run_queue_ns) / 1e3 / static_cast<double>(messages) : 0.0;
  state.counters["ui_ns_per_message"] =
      messages ? static_cast<double>(handling.count()) / static_cast<double>(messages) : 0.0;
  s.reset();
}

// The same calls the erase stage makes at SCAN_GRADE 0, for one disk.
void BareErase(::DeviceHandle d, std::vector<std::uint8_t>& read, const std::vector<std::uint8_t>& reference) {
  ::GetWriteProtectState(d);
  std::uint8_t info[KESTREL_DEVICE_INFO_SIZE] = {};
  ::GetDeviceInfo(d, info);
  const std::int32_t chips = engine::ReadLe32(info + KESTREL_INFO_FLASH_COUNT);
  const std::int32_t blocks = engine::ReadLe32(info + KESTREL_INFO_BLOCKS_PER_CHIP);
  const std::int32_t sectors = engine::ReadLe32(info + KESTREL_INFO_BLOCK_SECTORS);
  std::int32_t type = 0;
  std::int32_t tolerance = config::kStartupEccLimit;
  ::GetFlasType(d, &type, &tolerance);
  for (std::int32_t i = 0; i < chips; ++i) {
    for (std::int32_t b = 0; b < blocks; ++b) {
      ::EraseFlash(d, i, b, 1);
      std::memset(read.data(), 0, 4);
      ::ReadBlock(d, b, 1, read.data(), i);
      benchmark::DoNotOptimize(::ComputeBit(read.data(), reference.data(), sectors * 512, tolerance));
      ::EraseFlash(d, i, b, 1);
    }
  }
  ::EraseFlash(d, 0, 0, 1);
  std::array<std::uint8_t, 512> zone{};
  ::WriteDisk(d, engine::kZoneSectorNumber, 1, zone.data(), KESTREL_AREA_HIDDEN);
}

// Plugs the benchmark's disks and opens them bare; false (the run skipped) when that fails.
bool OpenDisks(benchmark::State& state, const char* options,
               ::DeviceHandle (&handles)[engine::kDeviceTableSize], std::int32_t& count) {
  if (!Environment(options).ok()) {
    state.SkipWithError("kestrel-sim could not plug the disks");
    return false;
  }
  ::DiskInit(handles, engine::kDeviceTableSize, &count, engine::kFirmwareId);
  if (count < kDisks) {
    state.SkipWithError("not every disk opened");
    ::DiskExit(handles, count);
    return false;
  }
  return true;
}

void BM_BareErase16(benchmark::State& state, const char* options) {
  ::DeviceHandle handles[engine::kDeviceTableSize] = {};
  std::int32_t count = 0;
  if (!OpenDisks(state, options, handles, count)) return;
  for (auto _ : state) {
    const auto begin = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int k = 0; k < kDisks; ++k) {
      threads.emplace_back([d = handles[k]] {
        std::vector<std::uint8_t> read(engine::kEraseBufferSize);
        std::vector<std::uint8_t> reference(engine::kEraseBufferSize, 0xFF);
        BareErase(d, read, reference);
      });
    }
    for (std::thread& t : threads) t.join();
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
  }
  ::DiskExit(handles, count);
}

// The same calls for the sixteen disks one after another on one thread: what the station's
// sixteen workers gain over a single sequence.
void BM_BareErase16OneThread(benchmark::State& state, const char* options) {
  ::DeviceHandle handles[engine::kDeviceTableSize] = {};
  std::int32_t count = 0;
  if (!OpenDisks(state, options, handles, count)) return;
  std::vector<std::uint8_t> read(engine::kEraseBufferSize);
  std::vector<std::uint8_t> reference(engine::kEraseBufferSize, 0xFF);
  for (auto _ : state) {
    const auto begin = std::chrono::steady_clock::now();
    for (int k = 0; k < kDisks; ++k) BareErase(handles[k], read, reference);
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
  }
  ::DiskExit(handles, count);
}

BENCHMARK_CAPTURE(BM_BareErase16OneThread, 1GB, kDiskOptions)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(BM_BareErase16, 1GB, kDiskOptions)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_StationErase16, 1GB, kDiskOptions)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_BareErase16, 64MBTimed, kTimedDiskOptions)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(BM_StationErase16, 64MBTimed, kTimedDiskOptions)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  g_env.reset();
  benchmark::Shutdown();
  return 0;
}
