// The exported operations on the one image state: the image file, its length and layout,
// labels, the calling order and what happens when it is not kept.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "fatlib/fatforge.h"
#include "fatlib/image_file.h"
#include "fatlib/little_endian.h"
#include "image_helpers.h"
#include "platform/system.h"

namespace {

using namespace fatforge_test;
using fatforge::Get16;
using fatforge::Get32;

// Points the temporary folder at a scratch folder of its own, so that the test sees every
// file the library makes, and closes any image the test leaves open.
class ImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.Path().empty());
    const char* old = std::getenv("TMPDIR");
    if (old != nullptr) oldTmp_ = old;
    hadTmp_ = old != nullptr;
    setenv("TMPDIR", dir_.Path().c_str(), 1);
  }
  void TearDown() override {
    Disk_Close();
    if (hadTmp_) {
      setenv("TMPDIR", oldTmp_.c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }
  // The files under the temporary folder (the image lives in a folder of the process's own
  // there, beside the folder's owner lock).
  std::vector<std::filesystem::path> Files() const {
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir_.Path()))
      if (!e.is_directory() && e.path().filename() != platform::kPrivateFolderOwnerLock)
        files.push_back(e.path());
    return files;
  }
  ScratchDir dir_;
  std::string oldTmp_;
  bool hadTmp_ = false;
};

bool AllZero(const std::vector<std::uint8_t>& v) {
  for (std::uint8_t b : v) {
    if (b != 0) return false;
  }
  return true;
}

TEST_F(ImageTest, PreFillCoversImageSectorsInWholeMultiplesOf32) {
  struct Case {
    std::uint32_t imageSectors;
    std::uint64_t bytes;
  };
  // 16,000 sectors: the metadata ends at sector 89.
  for (Case c : {Case{0, 4096ull * 512}, Case{6400, 3276800}, Case{5888, 5888ull * 512},
                 Case{100, 128ull * 512}, Case{1, 96ull * 512}}) {
    SCOPED_TRACE(c.imageSectors);
    Disk_T(0x10, 32, 16000, c.imageSectors);
    ASSERT_EQ(CreateDisk(), 1);
    FlushImageDisk();
    EXPECT_EQ(FileSize(GetFilehandle()), c.bytes);
    Disk_Close();
  }
}

TEST_F(ImageTest, Fat32ImageGrowsToHoldAllItsMetadata) {
  Disk_T(0x10, 32, 8388608 - 512, 5888);
  ASSERT_EQ(CreateDisk(), 1);
  FlushImageDisk();
  int fd = GetFilehandle();
  auto boot = Sector(fd, 32);
  std::uint32_t reserved = Get16(boot.data() + 14);
  std::uint32_t spf = Get32(boot.data() + 36);
  std::uint32_t spc = boot[13];
  std::uint64_t end = 32 + reserved + 2ull * spf + (16384 / (spc * 512)) * spc;
  std::uint64_t size = FileSize(fd);
  EXPECT_GT(end, 5888u);
  EXPECT_GE(size, end * 512);
  EXPECT_EQ(size % (32 * 512), 0u);
  // The backup boot sector and the FS information sectors are in place.
  EXPECT_EQ(Sector(fd, 32 + 6), boot);
  EXPECT_EQ(Get32(Sector(fd, 33).data()), 0x41615252u);
  EXPECT_EQ(Sector(fd, 33 + 6), Sector(fd, 33));
  // The last FAT sector is inside the image (zero: no cluster there is used).
  EXPECT_EQ(Sector(fd, 32 + reserved + 2ull * spf - 1).size(), 512u);
}

TEST_F(ImageTest, WorkedExampleLaysTheStructuresAtTheirSectors) {
  Disk_T(0x10, 32, 2030592, 6400);
  ASSERT_EQ(CreateDisk(), 1);
  SetLable("QM7140", 6);
  EXPECT_EQ(FlushImageDisk(), 0u);
  int fd = GetFilehandle();
  ASSERT_GE(fd, 0);
  auto mbr = Sector(fd, 0);
  EXPECT_EQ(mbr[510], 0x55);
  EXPECT_EQ(mbr[511], 0xAA);
  EXPECT_EQ(Get32(mbr.data() + 0x1BE + 8), 32u);
  EXPECT_EQ(Get32(mbr.data() + 0x1BE + 12), 2030560u);
  auto boot = Sector(fd, 32);
  EXPECT_EQ(boot[0], 0xEB);
  EXPECT_EQ(boot[1], 0x3E);
  EXPECT_EQ(std::string(boot.begin() + 3, boot.begin() + 11), "@SWIN4.1");
  EXPECT_EQ(Get16(boot.data() + 22), 248);
  for (std::uint32_t fat : {33u, 281u}) {
    auto s = Sector(fd, fat);
    EXPECT_EQ(std::vector<std::uint8_t>(s.begin(), s.begin() + 5),
              (std::vector<std::uint8_t>{0xF8, 0xFF, 0xFF, 0xFF, 0x00}))
        << fat;
  }
  auto root = Sector(fd, 529);
  EXPECT_EQ(std::string(root.begin(), root.begin() + 11), "QM7140     ");
  EXPECT_EQ(root[11], 0x08);
  for (std::uint64_t zero : {1u, 31u, 34u, 280u, 528u, 561u, 6399u}) {
    EXPECT_TRUE(AllZero(Sector(fd, zero))) << zero;
  }
}

TEST_F(ImageTest, SequentialReadStartsAtSectorZeroAfterFlush) {
  for (std::uint8_t diskType : {std::uint8_t{0x20}, std::uint8_t{0xF0}}) {
    Disk_T(diskType, 63, 100000, 4096);
    ASSERT_EQ(CreateDisk(), 1);
    SetLable("A", 1);
    FlushImageDisk();
    int fd = GetFilehandle();
    std::uint8_t first[512];
    ASSERT_EQ(read(fd, first, sizeof first), 512);
    EXPECT_EQ(first[510], 0x55);
    if (diskType == 0xF0) {
      EXPECT_EQ(first[0], 0xEB) << "unpartitioned: the boot sector comes first";
      EXPECT_EQ(first[1], 0x3C);
      EXPECT_EQ(Get32(first + 32), 100000u);
    } else {
      EXPECT_EQ(Get32(first + 0x1BE + 8), 63u) << "partitioned: the master boot record";
    }
    Disk_Close();
  }
}

TEST_F(ImageTest, LabelsArePaddedCutAndTakeTheNextFreeEntry) {
  Disk_T(0x10, 32, 16000, 4096);
  ASSERT_EQ(CreateDisk(), 1);
  SetLable("ABC", 3);
  SetLable("ABCDEFGHIJKLMNOP", 16);
  SetLable("xyz", 0);
  FlushImageDisk();
  auto root = Sector(GetFilehandle(), 57);
  EXPECT_EQ(std::string(root.begin(), root.begin() + 11), "ABC        ");
  EXPECT_EQ(root[11], 0x08);
  EXPECT_TRUE(AllZero(std::vector<std::uint8_t>(root.begin() + 12, root.begin() + 32)));
  EXPECT_EQ(std::string(root.begin() + 32, root.begin() + 43), "ABCDEFGHIJK");
  EXPECT_EQ(root[43], 0x08) << "a long label stops at 11 bytes";
  EXPECT_EQ(std::string(root.begin() + 64, root.begin() + 75), "           ");
  EXPECT_EQ(root[96], 0);
  // The boot sector names the volume as the last label does.
  auto boot = Sector(GetFilehandle(), 32);
  EXPECT_EQ(std::string(boot.begin() + 43, boot.begin() + 54), "           ");
}

TEST_F(ImageTest, TheImageFileIsPrivateNumberedAndDeletedOnClose) {
  Disk_T(0x10, 32, 16000, 0);
  ASSERT_EQ(CreateDisk(), 1);
  auto files = Files();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(std::regex_match(files[0].filename().string(), std::regex("-?[0-9]+\\.DAT")))
      << files[0];
  struct stat st {};
  ASSERT_EQ(lstat(files[0].c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Its folder: the process's own, right under the temporary folder, for its owner alone.
  const std::filesystem::path folder = files[0].parent_path();
  EXPECT_EQ(folder.parent_path(), dir_.Path());
  ASSERT_EQ(lstat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(st.st_uid, geteuid());
  Disk_Close();
  EXPECT_TRUE(Files().empty());
  EXPECT_EQ(GetFilehandle(), -1);
  Disk_Close();  // a second close does nothing
  EXPECT_EQ(GetFilehandle(), -1);
}

// Anyone may place files in the temporary folder: names taken there for every tick to come
// do not keep the library from creating its image.
TEST_F(ImageTest, NamesTakenInTheTemporaryFolderDoNotStopTheImage) {
  const std::uint32_t now = platform::TickCount();
  for (std::uint32_t n = now; n != now + 2 * fatforge::kImageNameAttempts + 5000; ++n) {
    const int fd = open((dir_.Path() / fatforge::ImageFileName(n)).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0) << n;
    close(fd);
  }
  Disk_T(0x10, 32, 16000, 0);
  EXPECT_EQ(CreateDisk(), 1);
  EXPECT_GE(GetFilehandle(), 0);
  Disk_Close();
}

// The folder goes when the process ends, with any image still held (a forked child's exit does
// not take its parent's folder).
TEST_F(ImageTest, TheImageFolderIsRemovedWhenTheProcessEnds) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Disk_T(0x10, 32, 16000, 0);
    std::exit(CreateDisk() == 1 ? 0 : 3);  // the image is never closed
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(std::filesystem::is_empty(dir_.Path()));

  Disk_T(0x10, 32, 16000, 0);
  ASSERT_EQ(CreateDisk(), 1);
  const pid_t second = fork();
  ASSERT_GE(second, 0);
  if (second == 0) std::exit(0);
  ASSERT_EQ(waitpid(second, &status, 0), second);
  EXPECT_EQ(Files().size(), 1u) << "the child left the parent's image alone";
  Disk_Close();
}

TEST_F(ImageTest, TakenNamesAndLinksAreSkipped) {
  std::filesystem::path d = dir_.Path();
  { std::FILE* f = std::fopen((d / "100.DAT").c_str(), "w"); ASSERT_NE(f, nullptr); std::fputs("keep", f); std::fclose(f); }
  std::filesystem::create_symlink(d / "victim", d / "101.DAT");
  std::string path;
  int fd = fatforge::CreateImageFile(d, 100, path);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(std::filesystem::path(path).filename(), "102.DAT");
  close(fd);
  EXPECT_FALSE(std::filesystem::exists(d / "victim")) << "the link was not followed";
  EXPECT_EQ(std::filesystem::file_size(d / "100.DAT"), 4u) << "the taken file is untouched";
  EXPECT_EQ(fatforge::ImageFileName(0xFFFFFFFFu), "-1.DAT");
  EXPECT_EQ(fatforge::CreateImageFile(d / "missing", 1, path), -1);
}

TEST_F(ImageTest, BadSectorsPerTrackLeavesAZeroFileOpen) {
  Disk_T(0x10, 50, 100000, 1000);
  EXPECT_EQ(CreateDisk(), 0);
  int fd = GetFilehandle();
  ASSERT_GE(fd, 0);
  ASSERT_EQ(Files().size(), 1u);
  EXPECT_EQ(FileSize(fd), 1024u * 512);
  SetLable("NOPE", 4);
  _sys_file f{nullptr, 139, "BOOT_FILE", "IO.SYS", 0x24};
  EXPECT_EQ(CopySysFile(f), 0u);
  FlushImageDisk();
  EXPECT_TRUE(AllZero(ReadAt(fd, 0, 1024 * 512)));
  Disk_Close();
  EXPECT_TRUE(Files().empty());
}

TEST_F(ImageTest, VolumesOf32GigabytesAndMoreAreRefusedWithoutAFile) {
  struct Case {
    std::uint8_t diskType;
    std::uint32_t total;
    int result;
  };
  const Case cases[] = {
      {0xF0, 67108864, 0}, {0xF0, 0xFFFFFFFFu, 0}, {0x10, 67108864 + 32, 0},
      {0x10, 67108863 + 32, 1}, {0x10, 32, 0},  {0xF0, 20, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.total);
    Disk_T(c.diskType, 32, c.total, 5888);
    EXPECT_EQ(CreateDisk(), c.result);
    EXPECT_EQ(Files().size(), c.result == 1 ? 1u : 0u);
    if (c.result == 0) {
      EXPECT_EQ(GetFilehandle(), -1);
    }
    Disk_Close();
  }
}

TEST_F(ImageTest, OperationsBeforeCreateDiskChangeNothing) {
  Disk_Close();
  Disk_T(0x10, 32, 16000, 0);
  SetLable("EARLY", 5);
  _sys_file f{nullptr, 139, "BOOT_FILE", "IO.SYS", 0x24};
  EXPECT_EQ(CopySysFile(f), 0u);
  CopySysFile(nullptr, static_cast<FatforgeProgress>(nullptr));
  EXPECT_EQ(FlushImageDisk(), 0u);
  EXPECT_EQ(GetFilehandle(), -1);
  EXPECT_TRUE(Files().empty());
  // The early label did not stay behind for the image.
  ASSERT_EQ(CreateDisk(), 1);
  FlushImageDisk();
  EXPECT_TRUE(AllZero(Sector(GetFilehandle(), 57)));
}

TEST_F(ImageTest, AFailedCreationReportsOnTheDebugOutput) {
  setenv("TMPDIR", (dir_.Path() / "no-such-folder").c_str(), 1);
  for (std::uint8_t diskType : {std::uint8_t{0x10}, std::uint8_t{0xF0}}) {
    Disk_T(diskType, 32, 16000, 0);
    EXPECT_EQ(CreateDisk(), 0);
    EXPECT_EQ(GetFilehandle(), -1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(FlushImageDisk(), 0u);
    std::string err = testing::internal::GetCapturedStderr();
    std::string line = " Function Fulush_MbrPbr_Buf(): write disk image error!\n";
    std::size_t count = 0;
    for (std::size_t at = err.find(line); at != std::string::npos; at = err.find(line, at + 1)) ++count;
    EXPECT_EQ(count, diskType == 0x10 ? 2u : 1u) << err;
    Disk_Close();
  }
}

TEST_F(ImageTest, DiskTReleasesAnAbandonedImageAndCreateDiskTwiceKeepsTheName) {
  Disk_T(0x10, 32, 16000, 0);
  ASSERT_EQ(CreateDisk(), 1);
  auto first = Files();
  ASSERT_EQ(first.size(), 1u);
  SetLable("OLD", 3);
  ASSERT_EQ(CreateDisk(), 1);
  EXPECT_EQ(Files(), first) << "a second CreateDisk keeps its file and name";
  FlushImageDisk();
  EXPECT_TRUE(AllZero(Sector(GetFilehandle(), 57))) << "and starts from fresh buffers";
  Disk_T(0x10, 32, 16000, 0);
  EXPECT_TRUE(Files().empty()) << "Disk_T deletes the image it abandons";
  EXPECT_EQ(GetFilehandle(), -1);
}

}  // namespace

namespace {

// The whole image file, with the time stamps of the root directory's entries cleared, so that
// images built a moment apart compare equal.
std::vector<std::uint8_t> ImageWithoutStamps() {
  const int fd = GetFilehandle();
  std::vector<std::uint8_t> image = ReadAt(fd, 0, FileSize(fd));
  if (image.size() < 512) return image;
  const std::uint64_t volume = Get32(image.data() + 0x1BE + 8) * std::uint64_t{512};
  const std::uint8_t* bs = image.data() + volume;
  const std::uint64_t root =
      volume + (Get16(bs + 14) + std::uint64_t{bs[16]} * Get16(bs + 22)) * 512;
  for (std::uint64_t e = root; e < root + Get16(bs + 17) * 32u && e + 32 <= image.size(); e += 32) {
    std::memset(image.data() + e + 14, 0, 6);  // created time and date, accessed date
    std::memset(image.data() + e + 22, 0, 4);  // written time and date
  }
  return image;
}

}  // namespace

// The image depends only on the calls for it: not on the image built before it in the same
// state, not on a first build in the same kept file, and not on a flush in between.
TEST_F(ImageTest, TheImageIsTheSameWhateverCameBeforeIt) {
  auto begin = [] {
    Disk_T(0x10, 32, 100000, 0);
    ASSERT_EQ(CreateDisk(), 1);
  };
  auto bootSet = [] { ASSERT_EQ(CopySysFile(nullptr, static_cast<FatforgeProgress>(nullptr)), 1u); };
  auto label = [] { SetLable("QM7140", 6); };
  auto flush = [] { FlushImageDisk(); };
  using Steps = std::vector<std::function<void()>>;

  struct Case {
    const char* name;
    Steps steps;
    bool withBootSet;  // the reference it equals
  };
  const Case cases[] = {
      {"after an image with the boot set", {begin, bootSet, flush, begin, label, flush}, false},
      {"rebuilt in its kept file", {begin, bootSet, label, flush, [] { ASSERT_EQ(CreateDisk(), 1); }, label, flush}, false},
      {"flushed before the boot set", {begin, label, flush, bootSet, flush}, true},
      {"flushed twice", {begin, label, bootSet, flush, flush}, true},
  };

  Disk_T(0x10, 32, 16000, 0);  // a small image first, so that the references start clean
  ASSERT_EQ(CreateDisk(), 1);
  std::vector<std::uint8_t> reference[2];
  for (bool withBootSet : {false, true}) {
    begin();
    label();
    if (withBootSet) bootSet();
    flush();
    reference[withBootSet] = ImageWithoutStamps();
    ASSERT_GT(reference[withBootSet].size(), 0u);
  }
  ASSERT_NE(reference[0], reference[1]);

  for (const Case& c : cases) {
    for (const auto& step : c.steps) step();
    EXPECT_EQ(ImageWithoutStamps(), reference[c.withBootSet]) << c.name;
    Disk_Close();
  }
}
