// Images judged by real tools: fsck.fat, mtools, sfdisk, and a boot in qemu.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "fatlib/boot_file_set.h"
#include "fatlib/fatforge.h"
#include "fatlib/little_endian.h"
#include "image_helpers.h"
#include "platform/resource.h"

namespace {

using namespace fatforge_test;
using fatforge::Get16;
using fatforge::Get32;

struct DiskCase {
  const char* name;
  std::uint8_t diskType;
  std::uint8_t sectorsPerTrack;
  std::uint32_t totalSectors;
  std::uint32_t imageSectors;
  std::uint8_t speed;
  const char* label;  // null: no label
  bool bootSet;
};

std::ostream& operator<<(std::ostream& os, const DiskCase& c) { return os << c.name; }

struct BuiltDisk {
  std::filesystem::path disk;    // sparse file of the whole disk
  std::filesystem::path volume;  // sparse file of the volume alone
  std::uint64_t volumeOffset = 0;
  std::uint64_t imageBytes = 0;
};

// Builds the image as the format stage does and writes it into a sparse file of the disk's
// size (and the volume into one of its own, for fsck.fat).
BuiltDisk Build(const DiskCase& c, const std::filesystem::path& dir, int fillerEntries = 0) {
  BuiltDisk out;
  Disk_T(c.diskType, c.sectorsPerTrack, c.totalSectors, c.imageSectors);
  if (c.speed != 0) SetSpeed(c.speed);
  EXPECT_EQ(CreateDisk(), 1);
  for (int i = 0; i < fillerEntries; ++i) SetLable("FILLER", 6);
  if (c.label != nullptr) SetLable(c.label, static_cast<int>(std::strlen(c.label)));
  if (c.bootSet) CopySysFile(nullptr, static_cast<FatforgeProgress>(nullptr));
  EXPECT_EQ(FlushImageDisk(), 0u);
  int fd = GetFilehandle();
  EXPECT_GE(fd, 0);
  if (fd < 0) return out;
  out.imageBytes = FileSize(fd);
  EXPECT_EQ(out.imageBytes % 512, 0u);
  std::uint64_t diskBytes = std::uint64_t{c.totalSectors} * 512;
  out.disk = dir / "disk.img";
  EXPECT_TRUE(CopyToSparseFile(fd, 0, std::min(out.imageBytes, diskBytes), diskBytes, out.disk));
  std::uint64_t start = 0;
  std::uint64_t size = c.totalSectors;
  if (c.diskType < 0xF0) {
    auto mbr = Sector(fd, 0);
    start = Get32(mbr.data() + 0x1BE + 8);
    size = Get32(mbr.data() + 0x1BE + 12);
  }
  out.volumeOffset = start * 512;
  out.volume = dir / "volume.img";
  std::uint64_t volumeBytes = size * 512;
  std::uint64_t inImage = out.imageBytes > out.volumeOffset ? out.imageBytes - out.volumeOffset : 0;
  EXPECT_TRUE(CopyToSparseFile(fd, out.volumeOffset, std::min(inImage, volumeBytes), volumeBytes,
                               out.volume));
  Disk_Close();
  return out;
}

class ToolCheck : public ::testing::TestWithParam<DiskCase> {};

TEST_P(ToolCheck, FsckMtoolsAndSfdiskAcceptTheDisk) {
  const DiskCase& c = GetParam();
  for (const char* tool : {"fsck.fat", "mdir", "mcopy", "sfdisk"}) {
    if (!ToolAvailable(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  ScratchDir dir;
  ASSERT_FALSE(dir.Path().empty());
  BuiltDisk d = Build(c, dir.Path());
  ASSERT_FALSE(d.disk.empty());

  int rc = 0;
  std::string fsck = RunTool("fsck.fat -n " + d.volume.string(), rc);
  EXPECT_EQ(rc, 0) << fsck;
  // A clean check prints its version line and the summary line, nothing else.
  int lines = 0;
  for (char ch : fsck) lines += ch == '\n';
  EXPECT_EQ(lines, 2) << fsck;

  std::string image = d.disk.string() + "@@" + std::to_string(d.volumeOffset);
  std::string mt = "MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=1 ";
  std::string dirList = RunTool(mt + "mdir -a -i '" + image + "' ::/", rc);
  EXPECT_EQ(rc, 0) << dirList;
  if (c.label != nullptr) {
    std::string label(c.label, std::min<std::size_t>(std::strlen(c.label), 11));
    while (!label.empty() && label.back() == ' ') label.pop_back();
    EXPECT_NE(dirList.find("Volume in drive : is " + label), std::string::npos) << dirList;
  } else {
    EXPECT_NE(dirList.find("has no label"), std::string::npos) << dirList;
  }
  if (c.bootSet) {
    for (int index : fatforge::BootSetIndexes(c.sectorsPerTrack)) {
      const fatforge::BootFile& f = fatforge::kBootFiles[index];
      SCOPED_TRACE(f.fileName);
      auto resource = platform::FindResource(platform::ResourceModule::kFatforge, "BOOT_FILE", f.resourceId);
      ASSERT_TRUE(resource.has_value());
      std::filesystem::path copy = dir.Path() / (std::string("copy-") + f.fileName);
      std::string got = RunTool(mt + "mcopy -n -i '" + image + "' ::/" + f.fileName + " " + copy.string(), rc);
      ASSERT_EQ(rc, 0) << got;
      std::ifstream in(copy, std::ios::binary);
      std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_EQ(bytes.size(), resource->size());
      EXPECT_TRUE(bytes.size() == resource->size() &&
                  std::memcmp(bytes.data(), resource->data(), bytes.size()) == 0);
    }
    // The attributes: system and archive for every name with "SYS".
    std::string attrs = RunTool(mt + "mattrib -i '" + image + "' ::/*", rc);
    EXPECT_NE(attrs.find("  A  S       ::/IO.SYS\n"), std::string::npos) << attrs;
    EXPECT_NE(attrs.find("  A  S       ::/CONFIG.SYS\n"), std::string::npos) << attrs;
    EXPECT_NE(attrs.find("  A          ::/COMMAND.COM\n"), std::string::npos) << attrs;
  }

  if (c.diskType >= 0xF0) {
    // No partition table: the volume's boot sector is sector 0 of the disk.
    std::ifstream disk(d.disk, std::ios::binary);
    char head[11] = {};
    disk.read(head, sizeof head);
    EXPECT_EQ(std::string(head + 3, 8), "@SWIN4.1");
    return;
  }
  std::string dump = RunTool("sfdisk --dump " + d.disk.string(), rc);
  EXPECT_EQ(rc, 0) << dump;
  std::uint32_t start = c.diskType & 0x10 ? 32 : (c.diskType & 0x20 ? 63 : 255);
  std::uint32_t size = c.totalSectors - start;
  std::string type = size >= 4194304          ? "c"
                     : c.totalSectors < 32768 ? "1"
                     : c.totalSectors < 65536 ? "4"
                                              : "6";
  std::ostringstream want;
  want << "start=" << std::setw(12) << start << ", size=" << std::setw(12) << size
       << ", type=" << type << ", bootable";
  EXPECT_NE(dump.find(want.str()), std::string::npos) << dump << "\nwanted: " << want.str();
}

const DiskCase kCases[] = {
    // Every FAT12/FAT16 step and threshold (volume = total - 32).
    {"fat12_small", 0x10, 32, 16383 + 32, 6400, 0, "QM7140", true},
    {"fat12_8k", 0x10, 32, 16384 + 32, 6400, 0, "DISK", false},
    {"fat12_top", 0x10, 32, 32767 + 32, 6400, 0, "TOPOFFAT12", false},
    {"fat16_single8", 0x10, 32, 32768 + 32, 6400, 0, "FAT16", false},
    {"fat16_4", 0x10, 32, 32769 + 32, 5888, 0, "LONGERLABEL1234", true},
    {"fat16_8", 0x10, 32, 262144 + 32, 5888, 0, nullptr, false},
    {"fat16_16", 0x10, 32, 524288 + 32, 5888, 0, "U", false},
    {"fat16_32", 0x10, 32, 1048576 + 32, 5888, 0, "U", true},
    {"fat16_64", 0x10, 32, 2097152 + 32, 5888, 0, "U", true},
    {"fat16_top", 0x20, 63, 4194303 + 63, 5888, 0, "TOP", true},
    {"worked_2030592", 0x10, 32, 2030592, 6400, 0, "QM", false},
    {"worked_16000", 0x10, 32, 16000, 6400, 0, nullptr, false},
    {"type04_fat12", 0x10, 32, 32790, 6400, 0, nullptr, false},
    // Speed mode 1.
    {"speed_1000000", 0x20, 63, 1000000, 5888, 1, "FAST", true},
    {"speed_3000000", 0x10, 32, 3000000, 5888, 1, "FAST", true},
    {"speed_40000", 0x10, 32, 40000, 5888, 1, nullptr, false},
    {"speed_fat12", 0x20, 63, 20000, 5888, 1, "F12", true},
    {"speed_single_fat16", 0x10, 32, 32768 + 32, 6400, 1, "S16", false},
    {"speed_fat16_top", 0x10, 32, 4194145 + 32, 5888, 1, "TOP", false},
    {"speed_fat16_top_surplus", 0x10, 32, 4194176 + 32, 5888, 1, nullptr, false},
    {"speed_fat16_top_63", 0x20, 63, 4194145 + 63, 5888, 1, nullptr, true},
    // FAT32.
    {"fat32_threshold", 0x10, 32, 4194304 + 32, 5888, 0, "FAT32", true},
    {"fat32_4g", 0x10, 32, 8388608 - 512, 5888, 0, "FOURGIG", true},
    {"fat32_8g", 0x20, 63, 16777216 - 512, 5888, 0, "EIGHTGIG", true},
    {"fat32_30g", 0x10, 32, 62914560 - 512, 5888, 0, "THIRTYGIG", false},
    {"fat32_speed", 0x10, 32, 8388608, 5888, 1, "FAST32", true},
    // The unpartitioned layout.
    {"unpartitioned_fat16", 0xF0, 32, 100000, 4096, 0, "NOMBR", true},
    {"unpartitioned_fat12", 0xF0, 63, 20000, 0, 0, nullptr, true},
    // A label as the settings may hold it: lower case and a space, no case change.
    {"lower_case_label", 0x10, 32, 1000000, 6400, 0, "disk one", false},
    // Boot sets for both geometries.
    {"boot_zip_32", 0x10, 32, 7864320 / 4, 5888, 0, "BOOT32", true},
    {"boot_hdd_63", 0x20, 63, 7864320 / 4, 5888, 0, "BOOT63", true},
};

INSTANTIATE_TEST_SUITE_P(Disks, ToolCheck, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<DiskCase>& i) { return std::string(i.param.name); });

}  // namespace

namespace {

struct BootCase {
  const char* name;
  std::uint8_t diskType;
  std::uint8_t sectorsPerTrack;
  std::uint8_t jump;  // second byte of the boot sector's jump: template A 0x3E, B 0x3C, FAT32 0x58
  std::uint32_t totalSectors;
  int fillerEntries;  // label entries before the boot files: IO.SYS deeper in the root
};

std::ostream& operator<<(std::ostream& os, const BootCase& c) { return os << c.name; }

class QemuBoot : public ::testing::TestWithParam<BootCase> {};

// Boots the raw disk in qemu with the debug console port 0xE9 going to a file; stops as soon
// as a final message is there (at most about 40 seconds). Returns the debug console text.
std::string BootLog(const std::filesystem::path& disk, const std::filesystem::path& dir) {
  std::filesystem::path log = dir / "debugcon.log";
  std::string script =
      "timeout 60 qemu-system-i386 -m 32 -drive file=" + disk.string() +
      ",format=raw,if=ide -display none -monitor none -serial none -no-reboot -debugcon file:" +
      log.string() + " >/dev/null 2>&1 & pid=$!; "
      "for i in $(seq 1 400); do grep -q -e 'disk has booted' -e 'press any key' "
      "-e 'operating system' -e 'partition table' " + log.string() +
      " 2>/dev/null && break; kill -0 $pid 2>/dev/null || break; sleep 0.1; done; "
      "sleep 0.2; kill $pid 2>/dev/null; wait $pid 2>/dev/null; true";
  int rc = 0;
  RunTool(script, rc);
  std::ifstream in(log);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Boots the disk in qemu from its raw image, with the debug console port 0xE9 going to a
// file, and waits (bounded) for the IO.SYS stand-in to report.
TEST_P(QemuBoot, TheBootSectorLoadsTheIoSysStandIn) {
  const BootCase& c = GetParam();
  if (!ToolAvailable("qemu-system-i386")) GTEST_SKIP() << "qemu-system-i386 is not installed";
  ScratchDir dir;
  ASSERT_FALSE(dir.Path().empty());
  DiskCase disk{c.name, c.diskType, c.sectorsPerTrack, c.totalSectors, 5888, 0, "BOOTDISK", true};
  BuiltDisk d = Build(disk, dir.Path(), c.fillerEntries);
  ASSERT_FALSE(d.disk.empty());
  std::ifstream in(d.disk, std::ios::binary);
  std::vector<char> head(d.volumeOffset + 3);
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  EXPECT_EQ(static_cast<std::uint8_t>(head[d.volumeOffset + 1]), c.jump);

  std::string text = BootLog(d.disk, dir.Path());
  EXPECT_NE(text.find("FATFORGE IO.SYS: the disk has booted from drive 0x80"), std::string::npos)
      << "debug console: " << text;
}

TEST(QemuBootRefusal, DisksWithoutTheSystemFilesSayInvalidSystemDisk) {
  if (!ToolAvailable("qemu-system-i386")) GTEST_SKIP() << "qemu-system-i386 is not installed";
  const DiskCase disks[] = {
      {"plain_fat16", 0x10, 32, 2000000, 5888, 0, "PLAIN", false},
      {"plain_fat32", 0x20, 63, 8388608, 5888, 0, "BIG", false},
  };
  for (const DiskCase& c : disks) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    ASSERT_FALSE(dir.Path().empty());
    BuiltDisk d = Build(c, dir.Path());
    ASSERT_FALSE(d.disk.empty());
    std::string text = BootLog(d.disk, dir.Path());
    EXPECT_NE(text.find("Invalid system disk"), std::string::npos) << text;
    EXPECT_NE(text.find("Replace the disk, and then press any key"), std::string::npos) << text;
    EXPECT_EQ(text.find("disk has booted"), std::string::npos) << text;
  }
}

const BootCase kBootCases[] = {
    {"zip_template_a_32", 0x10, 32, 0x3E, 2000000, 0},
    {"hdd_template_b_63", 0x20, 63, 0x3C, 2000000, 0},
    {"template_a_deep_root", 0x10, 32, 0x3E, 2000000, 300},
    {"fat32_zip_32", 0x10, 32, 0x58, 8388608, 0},
    {"fat32_hdd_63", 0x20, 63, 0x58, 16777216, 0},
    // 4 KB clusters: IO.SYS in the third cluster of the root directory's chain.
    {"fat32_deep_root", 0x20, 63, 0x58, 8388608, 300},
};

INSTANTIATE_TEST_SUITE_P(BootDisks, QemuBoot, ::testing::ValuesIn(kBootCases),
                         [](const ::testing::TestParamInfo<BootCase>& i) { return std::string(i.param.name); });

}  // namespace
