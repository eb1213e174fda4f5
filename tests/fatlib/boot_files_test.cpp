// The boot file set: carried stand-ins, their placement in the image, progress reports,
// files that cannot be placed, and a factory's own files beside the library.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "fatlib/boot_file_set.h"
#include "fatlib/fat_table.h"
#include "fatlib/fatforge.h"
#include "fatlib/little_endian.h"
#include "fatlib/root_directory.h"
#include "image_helpers.h"
#include "platform/resource.h"
#include "platform/ui_channel.h"

namespace {

using namespace fatforge_test;
using fatforge::FatType;
using fatforge::Get16;
using fatforge::Get32;

// The index is the position in kBootFiles and the id is the resource number. The two are
// unrelated, and names repeat: AUTOEXEC.BAT stands at index 24 with id 125 and at index 26 with id
// 151.
struct Expected {
  int index;
  std::uint32_t id;
  const char* name;
  std::uint32_t size;
};

// The set as the station's documentation lists it.
const Expected kSet[] = {
    {0, 139, "IO.SYS", 224150},       {1, 141, "MSDOS.SYS", 1026},
    {2, 129, "COMMAND.COM", 94292},   {3, 126, "BOOTLOG.TXT", 904},
    {4, 121, "ASPI4DOS.SYS", 14386},  {5, 124, "ASPICD.SYS", 29620},
    {6, 127, "BTCDROM.SYS", 21971},   {7, 128, "BTDOSM.SYS", 30955},
    {8, 130, "CONFIG.SYS", 629},      {9, 131, "DRVSPACE.BIN", 68871},
    {10, 132, "EBD.CAB", 274142},     {11, 133, "ASPI2DOS.SYS", 35330},
    {12, 135, "WINBOOT.SYS", 224150}, {13, 136, "FINDRAMD.EXE", 6855},
    {14, 137, "FLASHPT.SYS", 64425},  {15, 138, "HIMEM.SYS", 33191},
    {16, 140, "MSCDEX.EXE", 25473},   {17, 142, "OAKCDROM.SYS", 41302},
    {18, 143, "RAMDRIVE.SYS", 12663}, {19, 148, "FDISK.EXE", 64124},
    {20, 122, "ASPI8DOS.SYS", 37564}, {21, 123, "ASPI8U2.SYS", 40792},
    {22, 120, "EXTRACT.EXE", 93242},  {23, 144, "README.TXT", 14764},
    {24, 125, "AUTOEXEC.BAT", 1104},  {25, 145, "SETRAMD.BAT", 1416},
    {26, 151, "AUTOEXEC.BAT", 1103},  {27, 146, "SETRAMD.BAT", 1416},
};

// Ties three things together for each row: the library's table, the resource the id leads to, and
// the listed size. A file swapped for one of another length fails here before the cluster counts
// below do.
TEST(BootFileSet, CarriedFilesHaveTheListedIdsNamesAndSizes) {
  for (const Expected& e : kSet) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(fatforge::kBootFiles[e.index].resourceId, e.id);
    EXPECT_STREQ(fatforge::kBootFiles[e.index].fileName, e.name);
    auto data = platform::FindResource(platform::ResourceModule::kFatforge, "BOOT_FILE", e.id);
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(data->size(), e.size);
  }
  // The numbers between 120 and 151 that the table above skips.
  for (std::uint32_t absent : {134u, 147u, 149u, 150u}) {
    EXPECT_FALSE(platform::FindResource(platform::ResourceModule::kFatforge, "BOOT_FILE", absent));
  }
  // In FAT attribute bits 0x20 is archive and 0x04 is system, so 0x24 is a system file with the
  // archive bit set.
  EXPECT_EQ(fatforge::BootFileAttributes("CONFIG.SYS"), 0x24);
  EXPECT_EQ(fatforge::BootFileAttributes("DRVSPACE.BIN"), 0x20);
  // The variants: resources 151 and 146 for 63 sectors per track.
  auto set63 = fatforge::BootSetIndexes(63);
  auto set32 = fatforge::BootSetIndexes(32);
  // The table has 28 rows but a set has 26 files: 24 shared ones and one of the two AUTOEXEC.BAT
  // and SETRAMD.BAT pairs. A track size of 50 gets the same pair as 32.
  ASSERT_EQ(set63.size(), 26u);
  EXPECT_EQ(std::vector<int>(set63.end() - 2, set63.end()), (std::vector<int>{26, 27}));
  EXPECT_EQ(std::vector<int>(set32.end() - 2, set32.end()), (std::vector<int>{24, 25}));
  EXPECT_EQ(fatforge::BootSetIndexes(50), set32);
  // The IO.SYS stand-in is a program entered at offset 0x200.
  auto io = platform::FindResource(platform::ResourceModule::kFatforge, "BOOT_FILE", 139);
  ASSERT_TRUE(io.has_value());
  EXPECT_EQ((*io)[0x200], 0xFA) << "cli";
}

// Sizes are in sectors of 512 bytes. The sectors per track also give the sector where the volume
// starts in these cases, and choose the pair of variant files.
struct SetLayout {
  std::uint32_t total;
  std::uint8_t diskType;
  std::uint8_t spt;
  std::uint32_t clusters;  // clusters the set takes
};

// Counts the used clusters in the image's first FAT.
std::uint32_t UsedClusters(int fd, std::uint32_t fatSector, std::uint32_t spf, FatType type) {
  auto fat = ReadAt(fd, std::uint64_t{fatSector} * 512, spf * 512);
  std::uint32_t used = 0;
  std::uint32_t entries = fatforge::EntriesInBuffer(type, fat.size());
  // Entries 0 and 1 of a FAT are reserved and stand for no cluster, so the count starts at 2. Any
  // nonzero entry counts as used, whether it links onward or ends a chain.
  for (std::uint32_t n = 2; n < entries; ++n) used += fatforge::GetFatEntry(type, fat.data(), n) != 0;
  return used;
}

// Runs the whole set through three geometries. Cluster size explains the two totals: each file
// rounds up to whole clusters, so IO.SYS with its 224150 bytes takes 110 clusters of 2 KB but 7 of
// 32 KB.
TEST(BootFileSet, TheSetTakes727SmallOr59LargeClustersAndFitsTheImage) {
  const SetLayout cases[] = {
      {16000, 0x10, 32, 727},         // FAT12, 4 sectors per cluster
      {200000, 0x20, 63, 727},        // FAT16, 4 sectors per cluster
      {2097152 + 32, 0x10, 32, 59},   // FAT16, 64 sectors per cluster
  };
  for (const SetLayout& c : cases) {
    SCOPED_TRACE(c.total);
    Disk_T(c.diskType, c.spt, c.total, 5888);
    ASSERT_EQ(CreateDisk(), 1);
    SetLable("BOOT", 4);
    std::vector<int> seen;
    // The callback captures nothing, so it converts to a plain function pointer, and the vector
    // reaches it through the context argument.
    EXPECT_EQ(CopySysFile(&seen, [](void* ctx, int index) { static_cast<std::vector<int>*>(ctx)->push_back(index); }),
              1u) << "every file of the set placed";
    EXPECT_EQ(seen, fatforge::BootSetIndexes(c.spt));
    // The checks below read through the file handle and not through the library, so the image is
    // flushed first.
    FlushImageDisk();
    int fd = GetFilehandle();
    // The volume begins one track into the image, so its boot sector is at sector 32 or 63.
    auto boot = Sector(fd, c.spt);
    // The limit of 32768 only separates the cases of this table, 16000 sectors from the two larger
    // volumes. It is no general rule for choosing a FAT type.
    FatType type = c.total < 32768 ? FatType::kFat12 : FatType::kFat16;
    // Offset 14 of the boot sector holds the count of reserved sectors and offset 22 the sectors
    // per FAT, so the first FAT follows the reserved sectors.
    EXPECT_EQ(UsedClusters(fd, c.spt + Get16(boot.data() + 14), Get16(boot.data() + 22), type), c.clusters);
    EXPECT_EQ(FileSize(fd), 5888u * 512) << "the set fits into the 5,888-sector image";
    // Label first: IO.SYS is entry 1, MSDOS.SYS entry 2, files in consecutive clusters.
    std::uint32_t rootSector = c.spt + Get16(boot.data() + 14) + 2 * Get16(boot.data() + 22);
    // Room for 27 directory entries of 32 bytes: the label and the 26 files.
    auto root = ReadAt(fd, std::uint64_t{rootSector} * 512, 32 * 27);
    EXPECT_EQ(std::string(root.begin() + 32, root.begin() + 43), "IO      SYS");
    EXPECT_EQ(root[32 + 11], 0x24);
    EXPECT_EQ(Get16(root.data() + 32 + 26), 2);
    EXPECT_EQ(std::string(root.begin() + 64, root.begin() + 75), "MSDOS   SYS");
    std::uint32_t spc = boot[13];
    // Rounds up to whole clusters. With 4 sectors per cluster, (224150 + 2047) / 2048 is 110, so
    // MSDOS.SYS starts at cluster 112; with 64 sectors it is 7, and the start is cluster 9.
    std::uint32_t ioClusters = (224150 + spc * 512 - 1) / (spc * 512);
    EXPECT_EQ(Get16(root.data() + 64 + 26), 2 + ioClusters);
    EXPECT_EQ(Get32(root.data() + 64 + 28), 1026u);
    // Time stamps: write and creation agree, the dates are real (year 2020 or later).
    EXPECT_EQ(Get16(root.data() + 32 + 14), Get16(root.data() + 32 + 22));
    // A FAT date keeps the year in its top seven bits, counted from 1980, so 40 means 2020.
    EXPECT_GE(Get16(root.data() + 32 + 16) >> 9, 40);
    Disk_Close();
  }
}

// The slot field carries the kind of message: 1 opens the copy, 2 comes for each file with its
// table index as the value, and 3 closes it. That makes 1 + 26 + 1 = 28 messages. With 63 sectors
// per track the last two files are 26 and 27, so the value jumps from 23 to 26 at position 25.
TEST(BootFileSet, WindowMessagesFrameTheCopies) {
  Disk_T(0x20, 63, 200000, 5888);
  ASSERT_EQ(CreateDisk(), 1);
  std::vector<std::pair<int, long>> got;
  platform::QueuedUiChannel channel([&](const platform::UiMessage& m) {
    EXPECT_EQ(m.id, 0x4321u);
    got.emplace_back(m.slot, static_cast<long>(m.value));
  });
  CopySysFile(&channel, 0x4321u);
  ASSERT_EQ(got.size(), 28u);
  EXPECT_EQ(got.front(), (std::pair<int, long>{1, 0}));
  EXPECT_EQ(got[1], (std::pair<int, long>{2, 0}));
  EXPECT_EQ(got[25], (std::pair<int, long>{2, 26}));
  EXPECT_EQ(got[26], (std::pair<int, long>{2, 27}));
  EXPECT_EQ(got.back(), (std::pair<int, long>{3, 0}));
  Disk_Close();
}

// Files of the test's own, in the program's resource module.
const std::vector<std::uint8_t>& Bytes(std::size_t n, std::uint8_t seed) {
  // A deque that is never emptied, because callers keep references to its elements and the
  // resource entries keep raw pointers into them. Adding to the end of a deque leaves references
  // to the others valid, which a vector would not promise.
  static std::deque<std::vector<std::uint8_t>> keep;
  std::vector<std::uint8_t> v(n);
  // The cast wraps the sum to a byte: with seed 2, byte 1 is 33 and byte 9 is 281 - 256 = 25.
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(seed + i * 31);
  keep.push_back(std::move(v));
  return keep.back();
}

// A named object and not a bare enumerator, because a _sys_file holds a pointer to its module. The
// boot files further down pass a null pointer there instead.
const platform::ResourceModule kProgramModule = platform::ResourceModule::kProgram;

// Called by each test that needs the files, in whatever order the tests run. The static
// initializer makes the registration happen once, and the entries are static too, so they outlive
// the call.
void RegisterTestFiles() {
  static bool done = [] {
    static std::vector<platform::ResourceEntry> entries;
    const auto& one = Bytes(2048, 1);   // exactly one cluster of 4 sectors
    const auto& two = Bytes(2049, 2);   // one byte into a second cluster
    // An array needs at least one element, so the empty resource points at one byte and gives its
    // size as 0.
    static const unsigned char kEmpty[1] = {0};
    entries = {{"TEST_FILE", 1, one.data(), one.size()},
               {"TEST_FILE", 2, two.data(), two.size()},
               {"TEST_FILE", 3, kEmpty, 0}};
    return platform::RegisterResources(kProgramModule, entries.data(), entries.size());
  }();
  (void)done;
}

_sys_file TestFile(std::uint32_t id, const char* name) {
  _sys_file f{&kProgramModule, id, "TEST_FILE", "", 0x20};
  // Copies at most one byte less than the field holds. The name starts out zeroed, so the result
  // is always terminated, and a longer name is cut.
  std::memcpy(f.fileName, name, std::min(std::strlen(name), sizeof f.fileName - 1));
  return f;
}

// Mixes copies that succeed with ones that fail, then checks that the failures left neither a
// directory entry nor a gap in the clusters.
TEST(SingleFile, ExactClustersNamesAndUnplaceableFiles) {
  RegisterTestFiles();
  Disk_T(0x10, 32, 16000, 0);
  ASSERT_EQ(CreateDisk(), 1);
  EXPECT_EQ(CopySysFile(TestFile(1, "ONE.BIN")), 1u);
  EXPECT_EQ(CopySysFile(TestFile(2, "ABCDEFGHI.TX")), 1u);
  EXPECT_EQ(CopySysFile(TestFile(2, "NODOT")), 1u);
  EXPECT_EQ(CopySysFile(TestFile(1, "AB.CDEFG")), 1u);
  EXPECT_EQ(CopySysFile(TestFile(3, "EMPTY.BIN")), 0u) << "an empty resource";
  EXPECT_EQ(CopySysFile(TestFile(9, "MISSING.BIN")), 0u) << "a missing resource";
  _sys_file noType = TestFile(1, "X.BIN");
  noType.resourceType = nullptr;
  EXPECT_EQ(CopySysFile(noType), 0u);
  _sys_file highId = TestFile(1, "HIGH.BIN");
  highId.resourceId = 0x10001;  // only the low 16 bits count
  EXPECT_EQ(CopySysFile(highId), 1u);
  _sys_file unterminated = TestFile(1, "");
  // Fills the whole field and leaves no terminator, so the copy has to stop at the field's end.
  // With no dot found, the entry gets eight letters and a blank extension.
  std::memset(unterminated.fileName, 'Z', sizeof unterminated.fileName);
  EXPECT_EQ(CopySysFile(unterminated), 1u);
  FlushImageDisk();
  int fd = GetFilehandle();
  // The root directory's sector: the volume starts at 32, has 1 reserved sector and two FATs of 12
  // sectors, and 32 + 1 + 24 = 57. Its 512 entries take 32 sectors, so cluster 2 starts at sector
  // 89.
  auto root = Sector(fd, 57);
  auto entry = [&](int i) { return std::string(root.begin() + 32 * i, root.begin() + 32 * i + 11); };
  EXPECT_EQ(entry(0), "ONE     BIN");
  EXPECT_EQ(Get16(root.data() + 26), 2);
  EXPECT_EQ(entry(1), "ABCDEFGHTX ");
  EXPECT_EQ(Get16(root.data() + 32 + 26), 3) << "a file of exactly one cluster takes one";
  EXPECT_EQ(entry(2), "NODOT      ");
  // The file of 2049 bytes before it took clusters 3 and 4, so this one starts at 5.
  EXPECT_EQ(Get16(root.data() + 64 + 26), 5);
  EXPECT_EQ(entry(3), "AB      CDE");
  // The empty, missing and untyped files were tried between these two copies, yet the entries are
  // adjacent.
  EXPECT_EQ(entry(4), "HIGH    BIN");
  EXPECT_EQ(entry(5), "ZZZZZZZZ   ");
  // A zero first byte marks the end of a FAT directory, so exactly six files were entered.
  EXPECT_EQ(root[6 * 32], 0);
  // Data: the bytes in order, the rest of the last cluster zero.
  auto data = ReadAt(fd, (89 + 4) * 512, 4096);
  const auto* two = platform::FindResource(kProgramModule, "TEST_FILE", 2)->data();
  // The file lies in clusters 3 and 4, whose data starts at sector 89 + 4. It fills 2049 of their
  // 4096 bytes.
  EXPECT_EQ(0, std::memcmp(data.data(), two, 2049));
  for (std::size_t i = 2049; i < 4096; ++i) ASSERT_EQ(data[i], 0) << i;
  Disk_Close();
}

// Covers the two ways a volume can be full. In both, a copy that fails must give back whatever it
// had begun to take.
TEST(SingleFile, FullRootDirectoryOrFatLeavesTheImageAsItWas) {
  RegisterTestFiles();
  // A tiny volume of 41 clusters cannot take IO.SYS.
  Disk_T(0xF0, 32, 200, 0);
  ASSERT_EQ(CreateDisk(), 1);
  EXPECT_EQ(CopySysFile(_sys_file{nullptr, 139, "BOOT_FILE", "IO.SYS", 0x24}), 0u);
  EXPECT_EQ(CopySysFile(TestFile(1, "FITS.BIN")), 1u);
  FlushImageDisk();
  // This small volume starts at sector 0, without a leading track: one boot sector and two FATs of
  // one sector each put the root directory at sector 3.
  auto root = Sector(GetFilehandle(), 1 + 2);
  EXPECT_EQ(std::string(root.begin(), root.begin() + 11), "FITS    BIN");
  EXPECT_EQ(Get16(root.data() + 26), 2) << "the failed file took no clusters";
  Disk_Close();

  Disk_T(0x10, 32, 16000, 0);
  ASSERT_EQ(CreateDisk(), 1);
  // Each call adds an entry, so 512 calls fill the root directory while every cluster is still
  // free. The copy below can then fail only for want of an entry.
  for (int i = 0; i < 512; ++i) SetLable("FULL", 4);
  SetLable("MORE", 4);
  EXPECT_EQ(CopySysFile(TestFile(1, "LATE.BIN")), 0u);
  FlushImageDisk();
  auto fat = Sector(GetFilehandle(), 33);
  // Two FAT12 entries share three bytes. Bytes 0 to 2 hold the reserved entries 0 and 1, and
  // cluster 2 begins in byte 3 and ends in the low half of byte 4.
  EXPECT_EQ(fat[3], 0) << "no chain was left behind";
  EXPECT_EQ(fat[4], 0);
  Disk_Close();
}

// A copy of the library in a folder of its own, with a "bootfiles" folder beside it, and the
// exports of that copy.
class LibraryCopy {
 public:
  using DiskTFn = void (*)(std::uint8_t, std::uint8_t, std::uint32_t, std::uint32_t);
  using SetFn = std::uint32_t (*)(void*, FatforgeProgress);

  // Loading from a separate path gives a second instance with state of its own, and planted files
  // stay out of the build folder. The functions are looked up by mangled name, which tells the two
  // CopySysFile overloads apart. A changed signature changes that name, the lookup gives null and
  // Loaded() turns false.
  LibraryCopy() {
    if (dir_.Path().empty()) return;
    const std::filesystem::path lib = dir_.Path() / "libfatforge.so";
    std::filesystem::copy_file(std::filesystem::path(QM_BIN_DIR) / "libfatforge.so", lib);
    std::filesystem::create_directory(Folder());
    handle_ = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) return;
    diskT = reinterpret_cast<DiskTFn>(dlsym(handle_, "_Z6Disk_Thhjj"));
    create = reinterpret_cast<int (*)()>(dlsym(handle_, "_Z10CreateDiskv"));
    copy = reinterpret_cast<std::uint32_t (*)(_sys_file)>(dlsym(handle_, "_Z11CopySysFile9_sys_file"));
    copySet = reinterpret_cast<SetFn>(dlsym(handle_, "_Z11CopySysFilePvPFvS_iE"));
    flush = reinterpret_cast<std::uint32_t (*)()>(dlsym(handle_, "_Z14FlushImageDiskv"));
    handle = reinterpret_cast<int (*)()>(dlsym(handle_, "_Z13GetFilehandlev"));
    close = reinterpret_cast<void (*)()>(dlsym(handle_, "_Z10Disk_Closev"));
  }
  // The library is unloaded here, before the scratch folder that holds its file is destroyed as a
  // member.
  ~LibraryCopy() {
    if (handle_ != nullptr) dlclose(handle_);
  }
  // Must be checked before any pointer is called: the constructor returns early on failure and
  // leaves them null.
  bool Loaded() const { return diskT && create && copy && copySet && flush && handle && close; }
  const std::filesystem::path& Dir() const { return dir_.Path(); }
  std::filesystem::path Folder() const { return dir_.Path() / "bootfiles"; }

  DiskTFn diskT = nullptr;
  int (*create)() = nullptr;
  std::uint32_t (*copy)(_sys_file) = nullptr;
  SetFn copySet = nullptr;
  std::uint32_t (*flush)() = nullptr;
  int (*handle)() = nullptr;
  void (*close)() = nullptr;

 private:
  ScratchDir dir_;
  void* handle_ = nullptr;
};

TEST(Override, FilesBesideTheLibraryReplaceTheCarriedOnes) {
  LibraryCopy lib;
  ASSERT_TRUE(lib.Loaded()) << dlerror();
  const std::string own = "licensed IO.SYS of the factory";
  { std::ofstream f(lib.Folder() / "IO.SYS", std::ios::binary); f << own; }
  { std::ofstream f(lib.Dir() / "X.SYS", std::ios::binary); f << "outside the folder"; }

  lib.diskT(0x10, 32, 16000, 0);
  ASSERT_EQ(lib.create(), 1);
  EXPECT_EQ(lib.copy(_sys_file{nullptr, 139, "BOOT_FILE", "IO.SYS", 0x24}), 1u);
  EXPECT_EQ(lib.copy(_sys_file{nullptr, 141, "BOOT_FILE", "MSDOS.SYS", 0x24}), 1u);
  // The name points out of the folder to the X.SYS planted beside the library. The expected size
  // of 94292 is that of the carried file with id 129, which proves that the planted bytes were not
  // used.
  EXPECT_EQ(lib.copy(_sys_file{nullptr, 129, "BOOT_FILE", "A/../X.SYS", 0x20}), 1u);
  lib.flush();
  int fd = lib.handle();
  auto root = Sector(fd, 57);
  EXPECT_EQ(Get32(root.data() + 28), own.size()) << "IO.SYS from the folder";
  auto data = ReadAt(fd, 89 * 512, own.size());
  EXPECT_EQ(std::string(data.begin(), data.end()), own);
  EXPECT_EQ(Get32(root.data() + 32 + 28), 1026u) << "a name the folder lacks: the carried file";
  EXPECT_EQ(Get32(root.data() + 64 + 28), 94292u) << "names with a path stay inside";
  lib.close();
}

// A file in the folder that cannot be used is never replaced by the carried one: its copy fails,
// the file is named on the debug output, and the set reports that it is not whole.
TEST(Override, UnusableFilesBesideTheLibraryFailTheirCopyAndAreNamed) {
  // Each plant function receives the path of COMMAND.COM in the override folder and puts something
  // unusable there.
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path&)> plant;
  };
  // Some of these would hang a plain read: /dev/zero never ends, and opening a FIFO for reading
  // waits for a writer. The linked regular file is readable and small, so its failure shows that
  // the link itself is refused.
  const Case cases[] = {
      {"empty", [](const std::filesystem::path& f) { std::ofstream(f, std::ios::binary).flush(); }},
      {"a link to a regular file",
       [](const std::filesystem::path& f) {
         const auto real = f.parent_path().parent_path() / "real.bin";
         std::ofstream(real, std::ios::binary) << "bytes";
         std::filesystem::create_symlink(real, f);
       }},
      {"a link to /dev/zero", [](const std::filesystem::path& f) { std::filesystem::create_symlink("/dev/zero", f); }},
      {"a folder", [](const std::filesystem::path& f) { std::filesystem::create_directory(f); }},
      {"a FIFO", [](const std::filesystem::path& f) { ASSERT_EQ(mkfifo(f.c_str(), 0600), 0); }},
      {"past 64 MB",
       [](const std::filesystem::path& f) {
         std::ofstream(f, std::ios::binary).flush();
         // Exactly one byte past the limit, 67108865 in all. Resizing sets the length without
         // writing the content.
         std::filesystem::resize_file(f, (64u << 20) + 1);
       }},
      {"larger than the volume",
       [](const std::filesystem::path& f) {
         std::ofstream(f, std::ios::binary).flush();
         // Well below 64 MB but above the volume's 16000 * 512 = 8192000 bytes, so this one fails
         // for lack of room and not for the size limit.
         std::filesystem::resize_file(f, 9u << 20);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LibraryCopy lib;
    ASSERT_TRUE(lib.Loaded()) << dlerror();
    c.plant(lib.Folder() / "COMMAND.COM");
    lib.diskT(0x10, 32, 16000, 5888);  // an 8 MB volume
    ASSERT_EQ(lib.create(), 1);
    testing::internal::CaptureStderr();
    const std::uint32_t one = lib.copy(_sys_file{nullptr, 129, "BOOT_FILE", "COMMAND.COM", 0x20});
    // Without a callback the set is copied silently. It returns 0 although its other files are
    // placed, because one is missing.
    const std::uint32_t set = lib.copySet(nullptr, nullptr);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(one, 0u);
    EXPECT_EQ(set, 0u);
    EXPECT_NE(said.find("COMMAND.COM"), std::string::npos) << said;
    lib.flush();
    // The set went on past the file: IO.SYS and MSDOS.SYS are entries 0 and 1, no COMMAND.COM.
    auto root = ReadAt(lib.handle(), 57 * 512, 32 * 26);
    EXPECT_EQ(std::string(root.begin(), root.begin() + 11), "IO      SYS");
    // The 26 entries read cover the whole set, which without COMMAND.COM fills 25 of them.
    for (std::size_t e = 0; e + 32 <= root.size(); e += 32)
      EXPECT_NE(std::string(root.begin() + e, root.begin() + e + 11), "COMMAND COM") << e / 32;
    lib.close();
  }
}

}  // namespace

namespace {

bool Holds(std::span<const std::uint8_t> data, const std::string& text) {
  // The text's terminator is not part of the search, so a string matches whatever byte follows it
  // in the sector.
  return std::search(data.begin(), data.end(), text.begin(), text.end()) != data.end();
}

TEST(BootTemplates, CarryTheirJumpNamesAndMessages) {
  struct Case {
    std::uint32_t id;
    std::uint8_t jump;
    std::vector<std::string> texts;
    std::vector<std::string> absent;
  };
  const std::string invalid = "Invalid system disk";
  const std::string io = "Disk I/O error";
  const std::string replace = "Replace the disk, and then press any key";
  const Case cases[] = {
      {fatforge::kBootTemplateAId, 0x3E,
       {"@SWIN4.1", "IO      SYS", "MSDOS   SYS", "WINBOOT SYS", invalid, io, replace}, {}},
      {fatforge::kBootTemplateBId, 0x3C,
       {"@SWIN4.1", "IO      SYS", "MSDOS   SYS", invalid, io, replace}, {"WINBOOT SYS"}},
      {fatforge::kFat32TemplateId, 0x58, {"IO      SYS", invalid, io, replace}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    auto t = platform::FindResource(platform::ResourceModule::kFatforge, "BOOT_TEMPLATE", c.id);
    ASSERT_TRUE(t.has_value());
    ASSERT_EQ(t->size(), 512u);
    EXPECT_EQ((*t)[0], 0xEB);
    // The second byte of a short jump counts from the end of the two-byte instruction: 0x3E leads
    // to offset 0x40, 0x3C to 0x3E and 0x58 to 0x5A. A template whose code moves needs a new value
    // here.
    EXPECT_EQ((*t)[1], c.jump);
    EXPECT_EQ((*t)[2], 0x90);
    // The signature 55 AA in the last two bytes of the sector is what a PC BIOS looks for in a
    // boot sector.
    EXPECT_EQ((*t)[510], 0x55);
    EXPECT_EQ((*t)[511], 0xAA);
    for (const std::string& s : c.texts) EXPECT_TRUE(Holds(*t, s)) << s;
    for (const std::string& s : c.absent) EXPECT_FALSE(Holds(*t, s)) << s;
  }
  auto mbr = platform::FindResource(platform::ResourceModule::kFatforge, "BOOT_TEMPLATE",
                                    fatforge::kMbrTemplateId);
  ASSERT_TRUE(mbr.has_value());
  ASSERT_EQ(mbr->size(), 512u);
  for (const char* s : {"Invalid partition table", "Error loading operating system",
                        "Missing operating system"}) {
    EXPECT_TRUE(Holds(*mbr, s)) << s;
  }
}

}  // namespace
