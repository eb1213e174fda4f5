// The settings store at the sizes the station meets: a file with every key of the
// configuration record, read per key as the workers do for every device (VID, PID, LCD_DISK),
// loaded whole at start-up, and written (atomic replacement) as the dialogs do.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "config/load_configuration.h"
#include "config/profile.h"
#include "config/station_config.h"
#include "platform/system.h"

namespace {

class BenchFile {
 public:
  // `padding` bytes of comment lines after the keys (a settings file grown by hand).
  explicit BenchFile(std::size_t padding = 0) {
    std::string pattern = (platform::TempDirectory() / "qm-config-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) folder_ = pattern;
    path_ = (folder_ / "KVD40RB.INI").string();
    std::string content = "; station settings\r\n";
    const char* section = nullptr;
    for (const config::ConfigKeyInfo& info : config::kStationConfigKeys) {
      if (section == nullptr || std::string(section) != info.section) {
        section = info.section;
        content += std::string("\r\n[") + section + "]\r\n";
      }
      std::string value = info.kind == config::ConfigValueKind::kInt ? "1" : "text";
      if (info.key == std::string("V_NAME")) value = "Falcon";
      if (info.key == std::string("P_NAME")) value = "Acme";
      content += std::string(info.key) + "=" + value + "\r\n";
    }
    const std::string comment = "; " + std::string(76, '-') + "\r\n";
    for (std::size_t n = 0; n < padding; n += comment.size()) content += comment;
    std::ofstream(path_, std::ios::binary) << content;
  }
  ~BenchFile() {
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::filesystem::path folder_;
  std::string path_;
};

void BM_ReadHexNumberVid(benchmark::State& state) {
  BenchFile file;
  config::CProfile profile(file.path());
  for (auto _ : state) {
    std::uint32_t vid = 0;
    benchmark::DoNotOptimize(profile.ReadHexNumber(config::kSectionIir, "VID", 0, vid));
    benchmark::DoNotOptimize(vid);
  }
}
BENCHMARK(BM_ReadHexNumberVid);

// Arg: the file's padding in MB (60: a file grown far beyond its keys; loading reads it once).
void BM_LoadConfiguration(benchmark::State& state) {
  BenchFile file(static_cast<std::size_t>(state.range(0)) * 1024 * 1024);
  for (auto _ : state) {
    config::StationConfig station;
    benchmark::DoNotOptimize(config::LoadConfiguration(file.path(), station));
  }
}
BENCHMARK(BM_LoadConfiguration)->Arg(0)->Arg(60)->Unit(benchmark::kMicrosecond);

void BM_WriteInt(benchmark::State& state) {
  BenchFile file;
  config::CProfile profile(file.path());
  std::int32_t month = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(profile.WriteInt(config::kSectionProduce, "MONTH", ++month));
  }
}
BENCHMARK(BM_WriteInt)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
