// The production record's costs beside plain file operations on the same bytes:
//   RecordAppend/1   one record appended (open, one write, fdatasync, close) through CRecordFile
//   PlainAppend/1    the same line with open, write, fdatasync, close by hand
//   RecordDay/N      the statistics' day summary of a month's file of N records
//   RecordDayByHour/N  the same with the day chart's hours and failed stages
//   PlainRead/N      reading that file into memory
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/system.h"
#include "station/production_record.h"
#include "station/record_file.h"

namespace {

namespace fs = std::filesystem;

constexpr std::time_t kNow = 1797000000;  // a fixed moment

class Folder {
 public:
  Folder() {
    std::string pattern = (platform::TempDirectory() / "qm-record-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) dir_ = pattern;
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  const fs::path& path() const { return dir_; }

 private:
  fs::path dir_;
};

station::ProductionRecord Sample(int row) {
  station::ProductionRecord r;
  r.time = kNow;
  r.row = row;
  r.disk = "sdb";
  r.firmware = "QM7140SECRAUTO  RuzUD202";
  r.flash_count = 2;
  r.capacity = "1GB";
  r.block_kb = 128;
  r.bad_blocks = 17;
  r.serial = "SN00001234";
  r.format_type = 0;
  r.scan_grade = 1;
  r.elapsed = 240;
  r.result = row % 5 == 0 ? station::RunResult::kScanFailed : station::RunResult::kProduced;
  r.last_text = "格式化成功, 容量 1GB";
  return r;
}

void RecordAppend(benchmark::State& state) {
  Folder folder;
  station::CRecordFile records(folder.path(), [] { return kNow; });
  int row = 0;
  for (auto _ : state) {
    station::ProductionRecord r = Sample(row++ % 16 + 1);
    if (!records.Append(r).written) state.SkipWithError("append failed");
  }
}

void PlainAppend(benchmark::State& state) {
  Folder folder;
  const fs::path file = folder.path() / "plain.csv";
  const std::string line = station::RecordLine(Sample(1));
  for (auto _ : state) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()) ||
        ::fdatasync(fd) != 0) {
      state.SkipWithError("plain append failed");
    }
    if (fd >= 0) ::close(fd);
  }
}

// A month's file of `records` records, all of them today's.
fs::path MonthFile(const Folder& folder, std::int64_t records) {
  const fs::path file = folder.path() / station::RecordFileName(kNow);
  std::ofstream out(file, std::ios::binary);
  out << station::RecordHeaderLine();
  for (std::int64_t i = 0; i < records; ++i) out << station::RecordLine(Sample(static_cast<int>(i % 16 + 1)));
  return file;
}

void RecordDay(benchmark::State& state) {
  Folder folder;
  MonthFile(folder, state.range(0));
  station::CRecordFile records(folder.path(), [] { return kNow; });
  for (auto _ : state) benchmark::DoNotOptimize(records.Today());
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void RecordDayByHour(benchmark::State& state) {
  Folder folder;
  MonthFile(folder, state.range(0));
  station::CRecordFile records(folder.path(), [] { return kNow; });
  for (auto _ : state) benchmark::DoNotOptimize(records.TodayByHour());
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void PlainRead(benchmark::State& state) {
  Folder folder;
  const fs::path file = MonthFile(folder, state.range(0));
  for (auto _ : state) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    benchmark::DoNotOptimize(text.str());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// A month of sixteen slots, each producing a disk every four minutes for ten hours a day.
constexpr int kMonthRecords = 16 * 150 * 31;

BENCHMARK(RecordAppend)->Arg(1);
BENCHMARK(PlainAppend)->Arg(1);
BENCHMARK(RecordDay)->Arg(kMonthRecords)->Unit(benchmark::kMillisecond);
BENCHMARK(RecordDayByHour)->Arg(kMonthRecords)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(PlainRead)->Arg(kMonthRecords)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
