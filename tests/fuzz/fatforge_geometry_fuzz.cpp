// Fatforge's geometry on any disk size and layout flags: CreateDisk either refuses (and
// Disk_Close releases whatever it opened), or the image it builds is a consistent FAT volume
// by the rules every FAT driver reads it with: partition inside the disk, boot sector fields in range, the FAT type that the
// cluster count implies and that the boot sector names, FATs large enough for every cluster,
// and all metadata inside the image. With FATFORGE_FUZZ_KEEP=folder set, every accepted
// image is also copied there, so that scripts/fuzz can judge a sample with fsck.fat -n.
//
// Input: layout flags, sectors per track, total sectors (4 bytes LE), a range byte (bit 0:
// the whole 32-bit range, else below 2^22 sectors; bit 1: copy the boot files), image
// sectors to pre-fill (2 bytes LE), speed mode, then the volume label (mapped onto the
// characters a label may hold).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <functional>
#include <vector>

#include "fatlib/fatforge.h"

namespace {

std::uint32_t Le16(const std::uint8_t* p) { return p[0] | p[1] << 8; }
std::uint32_t Le32(const std::uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "fatforge_geometry_fuzz: %s\n", what);
  std::abort();
}

// Rules of the FAT format (cluster counts that fix the type).
constexpr std::uint64_t kFat12Below = 4085;
constexpr std::uint64_t kFat16Below = 65525;

std::vector<std::uint8_t> ReadImage(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) Fail("fstat of the image failed");
  if (st.st_size <= 0 || st.st_size % 512 != 0) Fail("image length is not a whole number of sectors");
  std::vector<std::uint8_t> image(static_cast<std::size_t>(st.st_size));
  if (::pread(fd, image.data(), image.size(), 0) != static_cast<ssize_t>(image.size()))
    Fail("image could not be read");
  return image;
}

void CheckVolume(const std::vector<std::uint8_t>& image, std::uint8_t flags, std::uint32_t total_sectors) {
  std::uint64_t start = 0, sectors = total_sectors;
  if (flags < 0xF0) {
    if (image[510] != 0x55 || image[511] != 0xAA) Fail("MBR without its signature");
    const std::uint8_t* e = &image[0x1BE];
    start = Le32(e + 8);
    sectors = Le32(e + 12);
    if (start == 0 || sectors == 0) Fail("empty first partition");
    if (start + sectors > total_sectors) Fail("partition beyond the disk");
  }
  if ((start + 1) * 512 > image.size()) Fail("boot sector outside the image");
  const std::uint8_t* b = &image[start * 512];
  if (b[510] != 0x55 || b[511] != 0xAA) Fail("boot sector without its signature");
  if (Le16(b + 11) != 512) Fail("bytes per sector");
  const std::uint32_t spc = b[13];
  if (spc == 0 || (spc & (spc - 1)) != 0) Fail("sectors per cluster not a power of two");
  const std::uint32_t reserved = Le16(b + 14);
  if (reserved == 0) Fail("no reserved sectors");
  if (b[16] != 2) Fail("FAT count");
  const std::uint32_t root_entries = Le16(b + 17);
  const std::uint32_t total = Le16(b + 19) != 0 ? Le16(b + 19) : Le32(b + 32);
  if (total == 0 || total > sectors) Fail("volume sectors outside the partition");
  const std::uint32_t fat16_size = Le16(b + 22);
  const std::uint32_t fat_size = fat16_size != 0 ? fat16_size : Le32(b + 36);
  if (fat_size == 0) Fail("no FAT");
  const std::uint64_t root_sectors = (std::uint64_t{root_entries} * 32 + 511) / 512;
  const std::uint64_t data_start = reserved + 2ull * fat_size + root_sectors;
  if (data_start >= total) Fail("no data area");
  const std::uint64_t clusters = (total - data_start) / spc;
  if (clusters == 0) Fail("no cluster");
  const int type = clusters < kFat12Below ? 12 : clusters < kFat16Below ? 16 : 32;
  const char* name = type == 12 ? "FAT12   " : type == 16 ? "FAT16   " : "FAT32   ";
  if (type == 32) {
    if (root_entries != 0 || fat16_size != 0) Fail("FAT32 with FAT16 fields");
    if (std::memcmp(b + 82, name, 8) != 0) Fail("FAT32 volume not named FAT32");
    if (Le32(b + 44) < 2 || Le32(b + 44) >= clusters + 2) Fail("root cluster outside the volume");
  } else {
    if (root_entries == 0) Fail("FAT12/16 without a root directory");
    if (std::memcmp(b + 54, name, 8) != 0) Fail("boot sector names another FAT type than its clusters make");
  }
  const std::uint64_t needed_bits = (clusters + 2) * static_cast<std::uint64_t>(type == 32 ? 32 : type);
  if (needed_bits > std::uint64_t{fat_size} * 512 * 8) Fail("FAT too small for the clusters");
  const std::uint64_t metadata_end = start + (type == 32 ? reserved + 2ull * fat_size : data_start);
  if (metadata_end * 512 > image.size()) Fail("metadata beyond the image");
  for (int copy = 0; copy < 2; ++copy) {
    const std::uint8_t* fat = &image[(start + reserved + std::uint64_t{fat_size} * copy) * 512];
    if (fat[0] != b[21]) Fail("FAT does not start with the media byte");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 10) return 0;
  const std::uint8_t flags = data[0];
  const std::uint8_t track = data[1];
  std::uint32_t total = Le32(data + 2);
  const std::uint8_t range = data[6];
  if ((range & 1) == 0) total %= 1u << 22;
  const std::uint32_t image_sectors = Le16(data + 7) % 8192;
  const std::uint8_t speed = data[9];
  // The label from characters a FAT label may hold: the library stores the bytes it is given
  // unchanged, and this target is about the geometry.
  static constexpr char kLabelCharacters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-";
  std::string label;
  for (std::size_t i = 10; i < size && label.size() < 11; ++i)
    label.push_back(kLabelCharacters[data[i] % (sizeof kLabelCharacters - 1)]);

  Disk_T(flags, track, total, image_sectors);
  SetSpeed(speed);
  if (CreateDisk() != 1) {
    // A refused layout may keep its (empty) image file open until Disk_Close releases it.
    Disk_Close();
    if (GetFilehandle() != -1) Fail("Disk_Close left a refused image's file open");
    return 0;
  }
  if (!label.empty()) SetLable(label.data(), static_cast<int>(label.size()));
  if (range & 2) CopySysFile(nullptr, static_cast<FatforgeProgress>(nullptr));
  FlushImageDisk();
  const int fd = GetFilehandle();
  if (fd < 0) Fail("an accepted image has no file");
  const std::vector<std::uint8_t> image = ReadImage(fd);
  CheckVolume(image, flags, total);
  if (const char* keep = std::getenv("FATFORGE_FUZZ_KEEP")) {
    char name[64];
    std::snprintf(name, sizeof name, "/%02x-%u-%zx.img", flags, total, std::hash<std::string>{}(
        std::string(reinterpret_cast<const char*>(data), size)));
    const std::string path = keep + std::string(name);
    const int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out >= 0) {
      if (::write(out, image.data(), image.size()) == static_cast<ssize_t>(image.size()))
        (void)::ftruncate(out, static_cast<off_t>(std::uint64_t{total} * 512));
      ::close(out);
    }
  }
  Disk_Close();
  if (GetFilehandle() != -1) Fail("Disk_Close left the image's file open");
  return 0;
}
