// Building the format image of a 2 GB disk (FAT16, 64 sectors per cluster) and of a 4 GB
// disk (FAT32), side by side with mkfs.fat making the same volume on a sparse file.
// The library builds the image of the metadata (partition of the full size); the second
// variant also writes that image into a sparse file of the disk's size, as mkfs.fat does.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fatlib/fatforge.h"
#include "platform/system.h"

namespace {

struct Disk {
  std::uint32_t totalSectors;  // the whole disk; the partition starts at sector 32
  const char* mkfsArgs;        // mkfs.fat options for the same volume
};

const Disk kFat16{4194304, "-F 16 -s 64 -R 1 -f 2 -r 512 -M 0xF8 -h 32 -S 512 -i 12345678"};
const Disk kFat32{8388608, "-F 32 -s 8 -R 32 -f 2 -M 0xF8 -h 32 -S 512 -i 12345678"};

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

void CopyImage(int from, const std::string& to, std::uint64_t diskBytes) {
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char> buf(1 << 16);
  ssize_t n;
  while ((n = ::read(from, buf.data(), buf.size())) > 0) {
    if (::write(out, buf.data(), static_cast<std::size_t>(n)) != n) break;
  }
  if (::ftruncate(out, static_cast<off_t>(diskBytes)) != 0) benchmark::DoNotOptimize(out);
  ::close(out);
}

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
    if (!BuildImage(*d)) state.SkipWithError("CreateDisk failed");
    CopyImage(GetFilehandle(), disk, std::uint64_t{d->totalSectors} * 512);
    Disk_Close();
  }
}

void BM_MkfsFat(benchmark::State& state, const Disk* d) {
  if (std::system("command -v mkfs.fat >/dev/null 2>&1") != 0) {
    state.SkipWithError("mkfs.fat is not installed");
    return;
  }
  Folder folder;
  std::string volume = (folder.path_ / "volume.img").string();
  std::uint64_t bytes = (std::uint64_t{d->totalSectors} - 32) * 512;
  std::string cmd = std::string("mkfs.fat ") + d->mkfsArgs + " -n QM7140 " + volume + " >/dev/null 2>&1";
  for (auto _ : state) {
    ::unlink(volume.c_str());
    int fd = ::open(volume.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(bytes)) != 0) state.SkipWithError("sparse file");
    ::close(fd);
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("mkfs.fat failed");
  }
}

BENCHMARK_CAPTURE(BM_Fatforge, fat16_2gb, &kFat16)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FatforgeToSparseDisk, fat16_2gb, &kFat16)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MkfsFat, fat16_2gb, &kFat16)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Fatforge, fat32_4gb, &kFat32)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FatforgeToSparseDisk, fat32_4gb, &kFat32)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MkfsFat, fat32_4gb, &kFat32)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
