// The format image of the disks the station formats (16 MB FAT12; 128 MB, 1 GB and 2 GB FAT16;
// 4 GB FAT32; the library given the disk less the 512 sectors the format stage keeps back, as
// the station calls it), against mkfs.fat making the same file system.
//
// Against mkfs.fat, on like work: both sides are whole processes started the same way
// (posix_spawn, no shell), timed from the start to the end of the process, and each makes the
// disk's file system in a fresh file of the disk's size that it extends itself, writes every
// byte of the file system's structures (zeros included) and syncs the file:
//   - ours: fatforge_image (a program of a few lines beside this one, linked to the library and
//     nothing else, as mkfs.fat is a program of its own) builds the image in the library as the
//     station does and writes the master boot record and the volume's boot sector, reserved
//     sectors, FATs and root directory, every byte, into the disk file;
//   - mkfs.fat -C --offset=32 writes the volume's boot sector, reserved sectors, FATs and root
//     directory there (it writes no master boot record: one sector less).
// mkfs.fat is given the file system read from our own image's boot sector; after the timed
// runs one more file of each side is compared: the same FAT type, cluster size, reserved
// sectors, FAT count, root entries, media, geometry and size (each computes its FAT's length
// its own way: both lengths are counters), both clean under fsck.fat -n, and the bytes each
// wrote (the disk file's allocated kilobytes) beside. A difference fails the figure.
// What the sync costs each side: a few more runs of the same process with fsync_clock
// preloaded (a timer around fsync and fdatasync) give the counter fsync_ms, the mean time per
// process spent in those calls.
// Without a peer: two floors of the process figures (a C program that ends at once, and a
// program that loads the library and ends), the library in a process of its own that only
// builds the image, the same
// process writing only the image's pieces that are not zeros into the disk file (mkfs.fat has
// no way to leave zeros unwritten), and the library's own cost inside this process, as the
// station pays it for each disk: the image alone, the image copied into a sparse disk file, and
// the like work of the pair (every byte of the structures into a fresh disk file, synced).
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

#include "bench/fatlib/image_to_disk.h"
#include "fatlib/fatforge.h"
#include "platform/system.h"

extern char** environ;

namespace {

using fatbench::kSector;
using fatbench::kVolumeStart;
// The format stage gives the library the disk less these sectors.
constexpr std::uint32_t kStationReserve = 512;

struct Disk {
  const char* name;
  std::uint32_t capacity;  // the disk's sectors
  std::uint32_t Sectors() const { return capacity - kStationReserve; }  // the library's disk
};

const Disk kDisks[] = {{"fat12_16mb", 32768},
                       {"fat16_128mb", 262144},
                       {"fat16_1gb", 2097152},
                       {"fat16_2gb", 4194304},
                       {"fat32_4gb", 8388608}};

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
  std::string File(const char* name) const { return (path_ / name).string(); }
  std::filesystem::path path_;
};

bool BuildImage(const Disk& d) {
  Disk_T(0x10, kVolumeStart, d.Sectors(), 5888);
  if (CreateDisk() != 1) return false;
  SetLable("QM7140", 6);
  FlushImageDisk();
  return GetFilehandle() >= 0;
}

bool ReadBootSector(int fd, std::uint8_t* out) {
  return ::pread(fd, out, kSector, off_t{kVolumeStart} * kSector) == kSector;
}

// The file system of our image of `d`, as its boot sector gives it.
bool OurVolume(const Disk& d, fatbench::VolumeFields& out) {
  std::uint8_t boot[kSector];
  const bool ok = BuildImage(d) && ReadBootSector(GetFilehandle(), boot);
  Disk_Close();
  if (ok) out = fatbench::ReadVolumeFields(boot);
  return ok;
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

// Starts `argv` (argv[0] a path) and waits for it; true when it ended with status 0. `extra`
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
  const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The full path of `tool` on PATH, or "": both sides are started by their path, so that
// neither pays for the search of PATH.
std::string PathOf(const char* tool) {
  std::string found;
  if (FILE* p = ::popen((std::string("command -v ") + tool + " 2>/dev/null").c_str(), "r")) {
    char line[4096];
    if (std::fgets(line, sizeof line, p) != nullptr) found = line;
    ::pclose(p);
  }
  while (!found.empty() && (found.back() == '\n' || found.back() == '\r')) found.pop_back();
  return found.empty() || found[0] != '/' ? "" : found;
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

// The kilobytes a file holds on its file system: what was written into a fresh file.
double AllocatedKb(const std::string& file) {
  struct stat st {};
  return ::stat(file.c_str(), &st) == 0 ? static_cast<double>(st.st_blocks) * 512 / 1024 : -1;
}

// The volume at sector `start` of `disk`, `sectors` long, copied into a file of its own (the
// disk file's data runs only) for fsck.fat, which takes a volume at the start of its file.
bool CopyVolume(const std::string& disk, std::uint32_t start, std::uint32_t sectors, const std::string& to) {
  const int in = ::open(disk.c_str(), O_RDONLY);
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  bool ok = in >= 0 && out >= 0;
  const off_t base = off_t{start} * kSector;
  const off_t end = base + off_t{sectors} * kSector;
  std::vector<char> buf(1 << 20);
  off_t data = ok ? ::lseek(in, base, SEEK_DATA) : -1;
  while (ok && data >= 0 && data < end) {
    const off_t hole = std::min(::lseek(in, data, SEEK_HOLE), end);
    for (off_t at = data; ok && at < hole;) {
      const ssize_t n = ::pread(in, buf.data(), static_cast<std::size_t>(std::min<off_t>(hole - at, static_cast<off_t>(buf.size()))), at);
      ok = n > 0 && ::pwrite(out, buf.data(), static_cast<std::size_t>(n), at - base) == n;
      at += n > 0 ? n : 0;
    }
    data = ok ? ::lseek(in, hole, SEEK_DATA) : -1;
  }
  ok = ok && ::ftruncate(out, end - base) == 0;
  if (in >= 0) ::close(in);
  if (out >= 0 && ::close(out) != 0) ok = false;
  return ok;
}

// The file system in `disk` at the volume's place: its boot sector's fields, and whether
// fsck.fat -n finds it clean. "" when both are had, else what failed.
std::string Judge(const std::string& disk, std::uint32_t volumeSectors, const std::filesystem::path& folder,
                  fatbench::VolumeFields& fields) {
  std::uint8_t boot[kSector];
  const int fd = ::open(disk.c_str(), O_RDONLY);
  const bool read = fd >= 0 && ReadBootSector(fd, boot);
  if (fd >= 0) ::close(fd);
  if (!read) return "no boot sector at sector 32";
  fields = fatbench::ReadVolumeFields(boot);
  const std::string volume = (folder / "volume-only.img").string();
  if (!CopyVolume(disk, kVolumeStart, volumeSectors, volume)) return "the volume could not be copied out";
  const bool clean = RunProcess({PathOf("fsck.fat"), "-n", volume});
  ::unlink(volume.c_str());
  return clean ? "" : "fsck.fat -n finds faults";
}

// Times the process `args`, which makes `disk` (when not empty) afresh in each run.
void TimeProcess(benchmark::State& state, const std::vector<std::string>& args, const std::string& disk) {
  for (auto _ : state) {
    if (!RunProcess(args)) state.SkipWithError("the process failed");
    state.PauseTiming();
    ::unlink(disk.c_str());
    state.ResumeTiming();
  }
}

// After the timed runs of `args`: what each spends in fsync (counter fsync_ms), then one more
// disk file, the kilobytes it holds (written_kb), its file system's fields (`fields`, and the
// counter fat_sectors) and its fsck.fat verdict. "" when all was had, else what failed.
std::string MeasureDiskFile(benchmark::State& state, const std::vector<std::string>& args,
                            const std::string& disk, const Folder& folder, std::uint32_t volumeSectors,
                            fatbench::VolumeFields& fields) {
  state.counters["fsync_ms"] = SyncMilliseconds(args, disk, folder.path_);
  if (!RunProcess(args)) return "the process failed";
  state.counters["written_kb"] = AllocatedKb(disk);
  const std::string fault = Judge(disk, volumeSectors, folder.path_, fields);
  state.counters["fat_sectors"] = fields.sectorsPerFat;
  return fault;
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
  const std::string disk = folder.File("disk.img");
  for (auto _ : state) {
    if (!BuildImage(*d) || !CopyImage(GetFilehandle(), disk, std::uint64_t{d->Sectors()} * kSector, false))
      state.SkipWithError("the image could not be made");
    Disk_Close();
  }
}

// The library's like work inside this process, without the process start: the image, and
// every byte of its file system's structures in a fresh disk file, synced.
void BM_FatforgeEveryByte(benchmark::State& state, const Disk* d) {
  Folder folder;
  const std::string disk = folder.File("disk.img");
  for (auto _ : state) {
    if (!BuildImage(*d) || !fatbench::WriteDiskFile(GetFilehandle(), disk.c_str(), d->Sectors(), true))
      state.SkipWithError("the image could not be made");
    Disk_Close();
    state.PauseTiming();
    ::unlink(disk.c_str());
    state.ResumeTiming();
  }
}

// The library in a process of its own; `mode` ("every" or "sparse") adds the disk file.
void BM_FatforgeProcess(benchmark::State& state, const Disk* d, const char* mode) {
  Folder folder;
  const std::string disk = folder.File("disk.img");
  std::vector<std::string> args = {ImageProgram(), std::to_string(d->Sectors())};
  if (mode != nullptr) {
    args.emplace_back(mode);
    args.push_back(disk);
  }
  TimeProcess(state, args, disk);
  if (mode == nullptr) return;
  fatbench::VolumeFields v;
  const std::string fault = MeasureDiskFile(state, args, disk, folder, d->Sectors() - kVolumeStart, v);
  if (!fault.empty()) state.SkipWithError(fault.c_str());
}

void BM_FatforgeImageProcess(benchmark::State& state, const Disk* d) { BM_FatforgeProcess(state, d, nullptr); }
void BM_FatforgeEveryByteProcess(benchmark::State& state, const Disk* d) { BM_FatforgeProcess(state, d, "every"); }
void BM_FatforgeSparseProcess(benchmark::State& state, const Disk* d) { BM_FatforgeProcess(state, d, "sparse"); }

// mkfs.fat making the file system of our image of `d` at sector 32 of a fresh file of the
// disk's size.
void BM_MkfsFatProcess(benchmark::State& state, const Disk* d) {
  fatbench::VolumeFields ours;
  const std::string mkfs = PathOf("mkfs.fat");
  if (mkfs.empty() || PathOf("fsck.fat").empty()) {
    state.SkipWithError("mkfs.fat or fsck.fat is not installed");
    return;
  }
  if (!OurVolume(*d, ours)) {
    state.SkipWithError("the library made no image");
    return;
  }
  Folder folder;
  const std::string disk = folder.File("disk.img");
  std::vector<std::string> args = {mkfs, "-C", "-a", "-S", "512", "-F", std::to_string(ours.fatBits),
                                   "-s", std::to_string(ours.sectorsPerCluster),
                                   "-R", std::to_string(ours.reservedSectors),
                                   "-f", std::to_string(ours.fatCount),
                                   "-M", std::to_string(ours.media),
                                   "-g", std::to_string(ours.heads) + "/" + std::to_string(ours.sectorsPerTrack),
                                   "-h", std::to_string(ours.hiddenSectors),
                                   "-i", "12345678", "-n", "QM7140",
                                   "--offset=" + std::to_string(kVolumeStart)};
  if (ours.fatBits != 32) {
    args.emplace_back("-r");
    args.push_back(std::to_string(ours.rootEntries));
  }
  args.push_back(disk);
  // The volume's size in kilobytes; the file made is the offset and the volume.
  args.push_back(std::to_string(std::uint64_t{d->Sectors() - kVolumeStart} * kSector / 1024));
  TimeProcess(state, args, disk);
  fatbench::VolumeFields theirs;
  std::string fault = MeasureDiskFile(state, args, disk, folder, d->Sectors() - kVolumeStart, theirs);
  if (fault.empty()) {
    const std::string differs = fatbench::FirstDifference(theirs, ours);
    if (!differs.empty()) fault = "not the library's file system: " + differs;
  }
  if (!fault.empty()) state.SkipWithError(fault.c_str());
}

// The floors of the process figures: a C program that ends at once (what mkfs.fat pays to
// start and end), and a program that loads the library and ends (what fatforge_image pays
// before it builds anything: the C++ runtime, the platform library, the format library).
void BM_EmptyProcess(benchmark::State& state, const char* program) {
  const std::vector<std::string> args = {(BinDir() / program).string()};
  for (auto _ : state) {
    if (!RunProcess(args)) state.SkipWithError("the program failed");
  }
}

void Register() {
  for (const char* program : {"empty_process", "fatforge_idle"}) {
    benchmark::RegisterBenchmark((std::string("BM_EmptyProcess/") + program).c_str(), BM_EmptyProcess, program)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
  }
  struct Kind {
    const char* name;
    void (*fn)(benchmark::State&, const Disk*);
  };
  const Kind kinds[] = {{"BM_Fatforge", BM_Fatforge},
                        {"BM_FatforgeToSparseDisk", BM_FatforgeToSparseDisk},
                        {"BM_FatforgeEveryByte", BM_FatforgeEveryByte},
                        {"BM_FatforgeImageProcess", BM_FatforgeImageProcess},
                        {"BM_FatforgeSparseProcess", BM_FatforgeSparseProcess},
                        {"BM_FatforgeEveryByteProcess", BM_FatforgeEveryByteProcess},
                        {"BM_MkfsFatProcess", BM_MkfsFatProcess}};
  for (const Disk& d : kDisks) {
    for (const Kind& k : kinds) {
      benchmark::RegisterBenchmark((std::string(k.name) + "/" + d.name).c_str(), k.fn, &d)
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  Register();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
