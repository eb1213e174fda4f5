// The line database's costs against a local PostgreSQL 15 server (started by the benchmark in
// a temporary folder, Unix socket only):
//   LeaseRoundTrip    one serial lease of 64 numbers (one transaction on the counter row)
//   RecordRoundTrip   one run record stored (INSERT ... ON CONFLICT DO NOTHING)
//   SerialDraw        one serial number drawn from a station's lease (noted in its settings
//                     file a block at a time), leases taken and blocks noted ahead on the
//                     lease thread
//   Line/50/16/R      50 stations x 16 slots at once, each slot a thread with the station's
//                     own lease and record code (CSerialLease, CRecordFile, CCsvJournal,
//                     CRecordSender), R ms of production between two disks (0: draws back to
//                     back, the worst crowding): serials per second, the slowest draw,
//                     duplicates (must be 0), the draws that wrote the settings file
//                     themselves (the lease thread fell behind), and the share a draw adds to
//                     a run of R ms
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "line/line_connection.h"
#include "line/line_schema.h"
#include "line/line_status.h"
#include "line/record_sender.h"
#include "line/serial_lease.h"
#include "station/production_record.h"
#include "station/record_file.h"
#include "station/record_journal.h"
#include "tests/line/pg_cluster.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

line_test::PgCluster& Cluster() {
  static line_test::PgCluster cluster;
  static const bool started = cluster.Start();
  (void)started;
  return cluster;
}

bool Ready(benchmark::State& state) {
  if (!line_test::PgCluster::Available()) {
    state.SkipWithError(line_test::PgCluster::SkipReason().c_str());
    return false;
  }
  if (!Cluster().running()) {
    state.SkipWithError("the PostgreSQL server did not start");
    return false;
  }
  return true;
}

void LeaseRoundTrip(benchmark::State& state) {
  if (!Ready(state)) return;
  line::CLineConnection c(Cluster().Conninfo());
  line::LeaseRange r;
  for (auto _ : state) {
    if (line::TakeLease(c, "bench", "LR", 0, 64, r) != line::LeaseTake::kTaken) {
      state.SkipWithError("lease refused");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(LeaseRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

void RecordRoundTrip(benchmark::State& state) {
  if (!Ready(state)) return;
  line::CLineConnection c(Cluster().Conninfo());
  line::ConnectToLine(c);
  line::LineRecord r;
  r.station = "bench";
  r.ended_at = "2026-12-18T10:00:00+00:00";
  r.result = "produced";
  r.last_text = "格式化完成。";
  std::int64_t n = 0;
  for (auto _ : state) {
    r.row = static_cast<int>(n % 16) + 1;
    r.started_at = station::IsoLocalTimeMs(1'800'000'000'000 + n++);
    if (!line::InsertRecord(c, r).ok) {
      state.SkipWithError("record refused");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(RecordRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

void SerialDraw(benchmark::State& state) {
  if (!Ready(state)) return;
  const fs::path folder = Cluster().dir() / "draw-bench";
  fs::create_directories(folder);
  line::CLineStatus status("bench");
  line::CSerialLease lease(Cluster().Conninfo(), "D", 64, (folder / "KVD40RB.INI").string(), status);
  std::uint32_t v = 0;
  for (auto _ : state) {
    if (lease.Next("SD", 0, v) != line::CSerialLease::Draw::kIssued) {
      state.SkipWithError("draw refused");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(SerialDraw)->Unit(benchmark::kMicrosecond)->UseRealTime();

// One station of the simulated line: its folder (settings, record), lease and sender.
struct BenchStation {
  BenchStation(const fs::path& dir, int number)
      : folder(dir / ("station-" + std::to_string(number))),
        name("L" + std::to_string(number)),
        status("bench"),
        journal((fs::create_directories(folder), folder), name),
        lease(Cluster().Conninfo(), name, 64, (folder / "KVD40RB.INI").string(), status),
        sender(Cluster().Conninfo(), journal, status),
        records(folder, station::SystemTime, station::RecordColumns::kLine) {
    // As the station does when it starts: its first lease is taken before any disk needs it.
    lease.Prepare("LN", 0x1000);
  }
  fs::path folder;
  std::string name;
  line::CLineStatus status;
  station::CCsvJournal journal;
  line::CSerialLease lease;
  line::CRecordSender sender;
  std::mutex record_mutex;  // the window thread writes the record: one writer per station
  station::CRecordFile records;
};

void Line(benchmark::State& state) {
  if (!Ready(state)) return;
  const int stations = static_cast<int>(state.range(0));
  const int slots = static_cast<int>(state.range(1));
  const auto run_time = std::chrono::milliseconds(state.range(2));
  constexpr int kDisksPerSlot = 4;
  const fs::path dir = Cluster().dir() / "line-bench";
  for (auto _ : state) {
    fs::remove_all(dir);
    std::vector<std::unique_ptr<BenchStation>> line;
    for (int s = 0; s < stations; ++s) line.push_back(std::make_unique<BenchStation>(dir, s));
    std::mutex mutex;
    std::vector<std::uint32_t> serials;
    double slowest = 0, total_draw = 0;
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int s = 0; s < stations; ++s) {
      for (int k = 0; k < slots; ++k) {
        threads.emplace_back([&, s, k] {
          BenchStation& st = *line[static_cast<std::size_t>(s)];
          for (int d = 0; d < kDisksPerSlot; ++d) {
            std::this_thread::sleep_for(run_time);  // the disk's production
            std::uint32_t v = 0;
            const auto t0 = Clock::now();
            const bool issued = st.lease.Next("LN", 0x1000, v) == line::CSerialLease::Draw::kIssued;
            const double took = std::chrono::duration<double>(Clock::now() - t0).count();
            station::ProductionRecord r;
            r.row = k + 1;
            r.start_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch()).count() * 100 + d;
            r.station = st.name;
            r.result = issued ? station::RunResult::kProduced : station::RunResult::kFactFailed;
            r.iir_serial = "LN" + std::to_string(v);
            {
              std::lock_guard lock(st.record_mutex);
              st.records.Append(r);
            }
            st.sender.Wake();
            std::lock_guard lock(mutex);
            if (issued) serials.push_back(v);
            slowest = std::max(slowest, took);
            total_draw += took;
          }
        });
      }
    }
    for (std::thread& t : threads) t.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    for (auto& st : line) st->sender.Drain(std::chrono::seconds(60));
    const std::size_t distinct = std::set<std::uint32_t>(serials.begin(), serials.end()).size();
    const double draws = static_cast<double>(stations) * slots * kDisksPerSlot;
    state.counters["serials_per_s"] = static_cast<double>(serials.size()) / seconds;
    state.counters["slowest_draw_ms"] = slowest * 1000;
    state.counters["mean_draw_ms"] = total_draw / draws * 1000;
    state.counters["duplicates"] = static_cast<double>(serials.size() - distinct);
    state.counters["refused"] = draws - static_cast<double>(serials.size());
    double wrote = 0;
    for (auto& st : line) wrote += static_cast<double>(st->lease.NotedByDraws());
    state.counters["draws_that_wrote"] = wrote;
    if (run_time.count() > 0) {
      state.counters["share_of_run_pct"] =
          total_draw / draws / std::chrono::duration<double>(run_time).count() * 100;
    }
    line::CLineConnection c(Cluster().Conninfo());
    c.Open();
    const line::LineResult stored = c.Exec("SELECT count(*) FROM run_record WHERE station LIKE 'L%'");
    state.counters["records_stored"] = stored.ok ? std::stod(stored.Text(0, 0)) : -1;
    c.Exec("DELETE FROM run_record WHERE station LIKE 'L%'");
    c.Exec("DELETE FROM serial_counter WHERE prefix = 'LN'");
    c.Exec("DELETE FROM serial_lease WHERE prefix = 'LN'");
  }
}
// 1500 ms: the shortest production run of the simulator (new-flash sequence, one small disk);
// real disks take minutes.
BENCHMARK(Line)->Args({50, 16, 0})->Args({50, 16, 1500})->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
