// Building the format image of a 2 GB disk (FAT16, 64 sectors per cluster) and of a 4 GB
// disk (FAT32), against mkfs.fat making the same volume.
//
// Against mkfs.fat, both sides are whole processes started the same way (posix_spawn, no
// shell) and timed from the start to the end of the process:
//   - image only: fatforge_image (a program of a few lines beside this one, linked to the
//     library and nothing else, as mkfs.fat is a program of its own) builds the image in the
//     library and ends; mkfs.fat -C makes the volume's file (and, as it always does, syncs it);
//   - image and disk file: the child also writes the image into a sparse file of the disk's
//     size and calls fsync on it, as mkfs.fat does with its file.
// The library's own cost inside one process (no process start) is given beside, without a
// peer: the image alone, and the image copied into a sparse disk file.
// What the sync costs each side: after the timed runs, a few more runs of the same process
// with fsync_clock preloaded (a timer around fsync and fdatasync) give the counter fsync_ms,
// the mean time per process spent in those calls.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fatlib/fatforge.h"
#include "platform/system.h"

extern char** environ;

namespace {

struct Disk {
  const char* name;
  std::uint32_t totalSectors;  // the whole disk; the partition starts at sector 32
  const char* mkfsArgs;        // mkfs.fat options for the same volume
};

const Disk kFat16{"fat16", 4194304, "-F 16 -s 64 -R 1 -f 2 -r 512 -M 0xF8 -h 32 -S 512 -i 12345678"};
const Disk kFat32{"fat32", 8388608, "-F 32 -s 8 -R 32 -f 2 -M 0xF8 -h 32 -S 512 -i 12345678"};

class Folder {
 public:
  Folder() {
    std::string pattern = (platform::TempDirectory() / "fatforge-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~Folder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::filesystem::path path_;
};

bool BuildImage(const Disk& d) {
  Disk_T(0x10, 32, d.totalSectors, 5888);
  if (CreateDisk() != 1) return false;
  SetLable("QM7140", 6);
  FlushImageDisk();
  return GetFilehandle() >= 0;
}

// The image into a sparse file of the disk's size; with `sync`, fsync before the close.
bool CopyImage(int from, const std::string& to, std::uint64_t diskBytes, bool sync) {
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (out < 0) return false;
  std::vector<char> buf(1 << 16);
  ssize_t n;
  bool ok = ::lseek(from, 0, SEEK_SET) == 0;
  while (ok && (n = ::read(from, buf.data(), buf.size())) > 0) ok = ::write(out, buf.data(), static_cast<std::size_t>(n)) == n;
  ok = ok && ::ftruncate(out, static_cast<off_t>(diskBytes)) == 0;
  if (sync) ok = ok && ::fsync(out) == 0;
  return ::close(out) == 0 && ok;
}

// Starts `argv` (searched on PATH) and waits for it; true when it ended with status 0. `extra`
// adds to the environment.
bool RunProcess(std::vector<std::string> args, const std::vector<std::string>& extra = {}) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
  for (const std::string& e : extra) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::filesystem::path BinDir() { return std::filesystem::read_symlink("/proc/self/exe").parent_path(); }

// Runs the process `kRuns` more times with the sync timer preloaded; the mean milliseconds
// per run spent in fsync and fdatasync, or -1 when the timer gave no figures.
double SyncMilliseconds(const std::vector<std::string>& args, const std::string& made,
                        const std::filesystem::path& folder) {
  constexpr int kRuns = 10;
  const std::string out = (folder / "fsync-clock.txt").string();
  const std::vector<std::string> extra = {"LD_PRELOAD=" + (BinDir() / "fsync_clock.so").string(),
                                          "QM_FSYNC_CLOCK_OUT=" + out};
  ::unlink(out.c_str());
  for (int i = 0; i < kRuns; ++i) {
    if (!RunProcess(args, extra)) return -1;
    ::unlink(made.c_str());
  }
  FILE* f = std::fopen(out.c_str(), "r");
  if (f == nullptr) return -1;
  long long calls = 0, ns = 0, total_ns = 0;
  int reports = 0;
  while (std::fscanf(f, "%lld %lld", &calls, &ns) == 2) {
    total_ns += ns;
    ++reports;
  }
  std::fclose(f);
  return reports == kRuns ? static_cast<double>(total_ns) / kRuns / 1e6 : -1;
}

std::string ImageProgram() { return (BinDir() / "fatforge_image").string(); }

void BM_Fatforge(benchmark::State& state, const Disk* d) {
  for (auto _ : state) {
    if (!BuildImage(*d)) state.SkipWithError("CreateDisk failed");
    Disk_Close();
  }
}

void BM_FatforgeToSparseDisk(benchmark::State& state, const Disk* d) {
  Folder folder;
  std::string disk = (folder.path_ / "disk.img").string();
  for (auto _ : state) {
    if (!BuildImage(*d) || !CopyImage(GetFilehandle(), disk, std::uint64_t{d->totalSectors} * 512, false))
      state.SkipWithError("the image could not be made");
    Disk_Close();
  }
}

// The library in a process of its own; `to_disk` adds the disk file and its fsync.
void BM_FatforgeProcess(benchmark::State& state, const Disk* d, bool to_disk) {
  Folder folder;
  const std::string disk = (folder.path_ / "disk.img").string();
  std::vector<std::string> args = {ImageProgram(), d->name};
  if (to_disk) args.push_back(disk);
  for (auto _ : state) {
    if (!RunProcess(args)) state.SkipWithError("the image process failed");
    state.PauseTiming();
    ::unlink(disk.c_str());
    state.ResumeTiming();
  }
  if (to_disk) state.counters["fsync_ms"] = SyncMilliseconds(args, disk, folder.path_);
}

void BM_FatforgeImageProcess(benchmark::State& state, const Disk* d) { BM_FatforgeProcess(state, d, false); }
void BM_FatforgeDiskFileProcess(benchmark::State& state, const Disk* d) { BM_FatforgeProcess(state, d, true); }

void BM_MkfsFatProcess(benchmark::State& state, const Disk* d) {
  if (std::system("command -v mkfs.fat >/dev/null 2>&1") != 0) {
    state.SkipWithError("mkfs.fat is not installed");
    return;
  }
  Folder folder;
  const std::string volume = (folder.path_ / "volume.img").string();
  const std::uint64_t kib = (std::uint64_t{d->totalSectors} - 32) * 512 / 1024;
  std::vector<std::string> args = {"mkfs.fat", "-C"};
  for (const char* p = d->mkfsArgs; *p != '\0';) {
    const char* end = std::strchr(p, ' ');
    if (end == nullptr) end = p + std::strlen(p);
    args.emplace_back(p, end);
    p = *end == ' ' ? end + 1 : end;
  }
  for (const char* a : {"-n", "QM7140"}) args.emplace_back(a);
  args.push_back(volume);
  args.push_back(std::to_string(kib));
  for (auto _ : state) {
    if (!RunProcess(args)) state.SkipWithError("mkfs.fat failed");
    state.PauseTiming();
    ::unlink(volume.c_str());
    state.ResumeTiming();
  }
  state.counters["fsync_ms"] = SyncMilliseconds(args, volume, folder.path_);
}

BENCHMARK_CAPTURE(BM_Fatforge, fat16_2gb, &kFat16)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FatforgeToSparseDisk, fat16_2gb, &kFat16)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FatforgeImageProcess, fat16_2gb, &kFat16)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FatforgeDiskFileProcess, fat16_2gb, &kFat16)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MkfsFatProcess, fat16_2gb, &kFat16)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Fatforge, fat32_4gb, &kFat32)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FatforgeToSparseDisk, fat32_4gb, &kFat32)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FatforgeImageProcess, fat32_4gb, &kFat32)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FatforgeDiskFileProcess, fat32_4gb, &kFat32)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MkfsFatProcess, fat32_4gb, &kFat32)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
