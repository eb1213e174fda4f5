// What the station benchmarks share: a folder of simulated disks with a copy of
// qm7140-console beside its own settings file, the console as a child process on pipes, and the
// reading of its row lines.
#pragma once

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
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kestrel/sim/sim_folder.h"
#include "kestrel/sim/sim_state.h"
#include "platform/system.h"

extern char** environ;

namespace bench_console {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

inline constexpr int kDisks = 16;
// A run that takes longer than this has hung: the console is killed and the figure skipped.
inline constexpr std::chrono::minutes kRunLimit{40};
// Texts that bracket the format stage's commands: the first is sent just before the format
// lock is taken, the second just after it is released.
inline constexpr const char* kFormatPrepareText = "正在准备格式化所需的数据";
inline constexpr const char* kFormatDoneText = "格式化完成。";
inline constexpr const char* kDayLine = "日生产量( 个 )：";

struct DiskShape {
  const char* name;
  int disks;
  std::uint32_t blocks;         // blocks run
  std::uint32_t full_blocks;    // blocks of the named geometry
  std::uint32_t block_sectors;
  bool timing;
  // Host buses the disks are spread over, in turn (disk i on bus i % buses + 1, each bus with
  // the simulator's default figures, USB 2.0 high speed); 0: a bus of its own for each disk.
  int buses = 0;
};
// A folder with the simulated disks and a copy of the console beside its own settings file.
class Workspace {
 public:
  // `verify_mode`: the final test's [VERIFY] MODE (the sample settings hold 0).
  Workspace(const DiskShape& shape, int grade, int verify_mode = 0) {
    std::string pattern = (platform::TempDirectory() / "qm-efficiency-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return;
    dir_ = pattern;
    fs::create_directories(SimDir());
    kestrel::sim::CSimFolder folder(SimDir());
    disks_ = shape.disks;
    for (int i = 0; i < shape.disks; ++i) {
      kestrel::sim::DiskDescription d;
      d.blocks = shape.blocks;
      d.block_sectors = shape.block_sectors;
      d.zone_blocks = std::min<std::uint32_t>(1024, shape.blocks);
      d.timing = shape.timing;
      if (shape.buses > 0) d.bus = static_cast<std::uint32_t>(i % shape.buses + 1);
      buses_.push_back(static_cast<int>(d.bus));
      std::string error;
      const std::uint32_t n = folder.Plug(d, error);
      if (n == 0) {
        error_ = "plug: " + error;
        return;
      }
      auto state = kestrel::sim::CSimState::Open(folder.DiskDir(n) / kestrel::sim::kStateFile,
                                                 d.TotalBlocks(), error);
      if (!state) {
        error_ = "state: " + error;
        return;
      }
      states_.push_back(std::move(state));
    }
    // QM_STATION_BIN_DIR names another build's programs to measure (the default: this build).
    const char* other = std::getenv("QM_STATION_BIN_DIR");
    const fs::path bin = other != nullptr && *other != '\0' ? fs::path(other) : fs::path(QM_BIN_DIR);
    std::error_code ec;
    fs::copy_file(bin / "qm7140-console", dir_ / "qm7140-console", ec);
    if (ec) {
      error_ = "qm7140-console is not built";
      return;
    }
    for (const auto& entry : fs::directory_iterator(bin)) {
      if (entry.path().string().find(".so") != std::string::npos)
        fs::create_symlink(entry.path(), dir_ / entry.path().filename(), ec);
    }
    std::ifstream sample(fs::path(QM_SOURCE_DIR) / "resources/settings/KVD40RB.INI", std::ios::binary);
    std::stringstream text;
    text << sample.rdbuf();
    std::string ini = text.str();
    const auto at = ini.find("SCAN_GRADE=0");
    if (at == std::string::npos) {
      error_ = "the sample settings have no SCAN_GRADE";
      return;
    }
    ini.replace(at, 12, "SCAN_GRADE=" + std::to_string(grade));
    const auto mode = ini.find("\nMODE=0");
    if (mode == std::string::npos) {
      error_ = "the sample settings have no [VERIFY] MODE";
      return;
    }
    ini.replace(mode, 7, "\nMODE=" + std::to_string(verify_mode));
    std::ofstream(dir_ / "KVD40RB.INI", std::ios::binary) << ini;
    ok_ = true;
  }
  ~Workspace() {
    states_.clear();
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }
  bool ok() const { return ok_; }
  int disks() const { return disks_; }
  const std::string& error() const { return error_; }
  fs::path SimDir() const { return dir_ / "sim"; }
  fs::path Console() const { return dir_ / "qm7140-console"; }
  // Device time charged so far to the disk of row `row` (1..16), in microseconds. The
  // station numbers its rows in the order it finds the disks, which is their plug order.
  std::uint64_t DeviceUs(int row) { return states_[static_cast<std::size_t>(row - 1)]->DeviceMicroseconds().load(); }
  // Bus time the disk of row `row` took on its bus so far, in microseconds.
  std::uint64_t BusUs(int row) { return states_[static_cast<std::size_t>(row - 1)]->BusMicroseconds().load(); }
  // CPU time the simulator spent on the disk's commands so far, in nanoseconds.
  std::uint64_t SimCpuNs(int row) { return states_[static_cast<std::size_t>(row - 1)]->SimCpuNanoseconds().load(); }
  // The bus number of row `row`'s disk (0: a bus of its own).
  int BusOf(int row) const { return buses_[static_cast<std::size_t>(row - 1)]; }

 private:
  fs::path dir_;
  std::vector<std::unique_ptr<kestrel::sim::CSimState>> states_;
  std::vector<int> buses_;
  bool ok_ = false;
  int disks_ = 0;
  std::string error_;
};

// The console as a child process with pipes on its standard input and output.
class ConsoleProcess {
 public:
  ConsoleProcess(const Workspace& w) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    ::setenv("KESTREL_BACKEND", "sim", 1);
    ::setenv("KESTREL_SIM_DIR", w.SimDir().c_str(), 1);
    const std::string program = w.Console().string();
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    if (::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~ConsoleProcess() {
    if (to_ >= 0) ::close(to_);
    if (from_ >= 0) ::close(from_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool ok() const { return pid_ > 0; }
  void Send(const std::string& line) {
    const std::string text = line + "\n";
    if (::write(to_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) benchmark::DoNotOptimize(text);
  }
  // The next output line, waiting until `deadline`; false at the end of output or the deadline.
  bool ReadLine(std::string& line, Clock::time_point deadline) {
    for (;;) {
      const auto nl = pending_.find('\n');
      if (nl != std::string::npos) {
        line = pending_.substr(0, nl);
        pending_.erase(0, nl + 1);
        return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      pollfd p{from_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(std::min<long>(left.count(), 1000))) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::read(from_, buf, sizeof buf);
      if (n <= 0) return false;
      pending_.append(buf, static_cast<std::size_t>(n));
    }
  }
  // Waits for the end; the exit status (-1 when killed), the peak resident memory in KB and the
  // process's CPU seconds (user and system).
  int Finish(long& max_rss_kb, double& cpu_s, Clock::time_point deadline) {
    ::close(to_);
    to_ = -1;
    std::string line;
    while (ReadLine(line, deadline)) {
    }
    int status = 0;
    rusage usage{};
    while (Clock::now() < deadline) {
      const pid_t r = ::wait4(pid_, &status, WNOHANG, &usage);
      if (r == pid_) {
        pid_ = -1;
        max_rss_kb = usage.ru_maxrss;
        const auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
        cpu_s = secs(usage.ru_utime) + secs(usage.ru_stime);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      ::usleep(10000);
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  std::string pending_;
};

inline std::string RowPrefixOf(const std::string& line, int& row) {
  const auto colon = line.find(": ");
  if (colon == std::string::npos || colon == 0 || colon > 2) return {};
  row = 0;
  for (std::size_t i = 0; i < colon; ++i) {
    if (line[i] < '0' || line[i] > '9') return {};
    row = row * 10 + (line[i] - '0');
  }
  if (row < 1 || row > kDisks) return {};
  return line.substr(colon + 2);
}

// Reads the console's output until the statistics' day line: `on_text(row, text)` for every row
// text, as it is read. The day count, or -1 when no day line came before the deadline.
template <class OnText>
int ReadUntilStats(ConsoleProcess& console, Clock::time_point deadline, OnText on_text) {
  std::string line;
  while (console.ReadLine(line, deadline)) {
    int row = 0;
    const std::string text = RowPrefixOf(line, row);
    if (row > 0) on_text(row, text);
    else if (line.rfind(kDayLine, 0) == 0) return std::atoi(line.c_str() + std::string(kDayLine).size());
  }
  return -1;
}

// Asks for the statistics and reads until they come: the console answers commands only once
// detection is over. True when by then each of the `disks` rows showed a detected disk.
inline bool AwaitDisks(ConsoleProcess& console, int disks, Clock::time_point deadline) {
  int shown = 0;
  std::vector<bool> seen(kDisks, false);
  console.Send("stats");
  const int day = ReadUntilStats(console, deadline, [&](int row, const std::string& text) {
    if (text.rfind("闪存数量", 0) == 0 && !seen[static_cast<std::size_t>(row - 1)]) {
      seen[static_cast<std::size_t>(row - 1)] = true;
      ++shown;
    }
  });
  return day >= 0 && shown >= disks;
}

// A console started on a workspace's disks, each of them shown.
struct ConsoleRun {
  std::unique_ptr<ConsoleProcess> console;  // null when the run could not start
  Clock::time_point deadline;               // when the whole run counts as hung
};

// Starts the console on the workspace and waits until it shows every disk; on failure the
// run's console is null and `error` says why.
inline ConsoleRun StartConsoleRun(const Workspace& w, std::string& error) {
  ConsoleRun run{nullptr, Clock::now() + kRunLimit};
  if (!w.ok()) {
    error = w.error();
    return run;
  }
  auto console = std::make_unique<ConsoleProcess>(w);
  if (!console->ok()) {
    error = "qm7140-console did not start";
    return run;
  }
  if (!AwaitDisks(*console, w.disks(), run.deadline)) {
    error = "the console did not show every disk";
    return run;
  }
  run.console = std::move(console);
  return run;
}

// Starts production on every slot and asks for the statistics once it is over (their day line
// ends the run's output); the time of the start.
inline Clock::time_point StartProduction(ConsoleProcess& console) {
  const auto start = Clock::now();
  console.Send("start");
  console.Send("wait");
  console.Send("stats");
  return start;
}

}  // namespace bench_console
