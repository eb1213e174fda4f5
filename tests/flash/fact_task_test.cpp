/*
 * Runs the factory programming stage on simulated disks and checks the raw blocks, hidden sectors
 * and message texts it leaves. Each test sets the global station configuration and the profile
 * file first, plugs in a disk with chosen bad blocks, calls Ready, and only then runs a CFactTask
 * on slot 0. The results are read back by raw block, so the tests pin down where the main table,
 * its two backups, the patch block and the character library land. Failing cases also check the
 * order of the texts and which blocks stay erased.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <cstring>
#include <string>
#include <vector>

#include "config/station_config.h"
#include "engine/flash_descriptor.h"
#include "engine/vendor_commands.h"
#include "flash/char_lib.h"
#include "flash/fact_task.h"
#include "flash/flash_sim.h"
#include "flash/iir_table.h"
#include "platform/resource.h"

namespace flash {
namespace {

using flash_test::BlockRange;
using flash_test::FlashBench;
using flash_test::MessageLog;

constexpr int kSlot = 0;
// 2048 blocks of 8 sectors: both backup ranges exist.
constexpr char kDisk[] = "--blocks 2048 --block-sectors 8";

// Holds one bench, one message log and the profile path for a test. Tests that need several disks
// create local benches and logs, which then serve the same slot 0.
class FactStage : public ::testing::Test {
 protected:
  // Default ids for every test; a test that needs other settings assigns profile_ again before its
  // next RunFact.
  void SetUp() override { profile_ = bench_.Profile("[KVD40RB_IIR]\r\nVID=ABCD\r\nPID=0102\r\n"); }
  config::StationConfig& Config() { return config::TheStationConfig(); }
  // The zero settle time keeps the stage from waiting on a simulated disk. The profile path is
  // handed over on each call, so a profile_ changed between two runs takes effect in the second.
  bool RunFact(CFactTask& task) {
    task.SetSettleTime(std::chrono::milliseconds(0));
    task.SetProfilePath(profile_);
    return task.Run(kSlot);
  }
  // The table at the start of raw block `b` of chip 0.
  std::vector<std::uint8_t> Table(int b) {
    // Only a longer block is cut. A block that reads back empty stays empty, so a caller that
    // indexes the result relies on the read having worked.
    auto block = FlashBench::Block(kSlot, b);
    if (block.size() > kIirTableSize) block.resize(kIirTableSize);
    return block;
  }
  // The serial is the 16 bytes 107 to 122 of the table; a table too short to hold them gives an
  // empty string.
  std::string Serial(const std::vector<std::uint8_t>& t) {
    return t.size() < 123 ? std::string() : std::string(t.begin() + 107, t.begin() + 123);
  }

  FlashBench bench_;
  MessageLog log_;
  std::string profile_;
};

TEST_F(FactStage, BuildsTheImageWritesBackupsAAndBAndTheMainCopyIntoBlock0) {
  ASSERT_GT(bench_.Plug(kDisk), 0);
  ASSERT_EQ(bench_.Ready(), 1);
  std::vector<std::uint8_t> zone(512, 0);
  zone[0] = 7;
  zone[1] = 9;
  // Hidden sector 3 has to be filled before the stage runs, because the stage copies it into the
  // image, where it is looked for at byte 1536.
  ASSERT_NE(::WriteDisk(engine::DeviceHandle(kSlot), 3, 1, zone.data(), KESTREL_AREA_HIDDEN), 0);
  CFactTask task;
  ASSERT_TRUE(RunFact(task));
  EXPECT_EQ(log_.Texts(kSlot), (std::vector<std::string>{"正在准备FACT", "开始写入IIR表", "KXFACT进行100%",
                                                          "KX_FACT成功！"}));
  const auto main = FlashBench::Block(kSlot, 0);
  ASSERT_FALSE(main.empty());
  EXPECT_TRUE(std::equal(main.begin(), main.end(), task.IirImage())) << "the whole block is the image";
  // With no bad blocks each backup takes the first block of its range, 1000 for A and 500 for B.
  EXPECT_EQ(LoadLe32(&main[iir::kBackupA]), 1000u);
  EXPECT_EQ(LoadLe32(&main[iir::kBackupB]), 500u);
  // The checksum covers the 511 bytes before it, so any later change to the table makes it stale
  // until it is computed again.
  EXPECT_EQ(main[iir::kChecksum], ::CheckSum(main.data(), 511));
  // Both ids are stored low byte first: PID 0102 gives 02 01 at bytes 6 and 7, VID ABCD gives CD
  // AB at 8 and 9.
  EXPECT_EQ(main[6], 0x02);
  EXPECT_EQ(main[7], 0x01);
  EXPECT_EQ(main[8], 0xCD);
  EXPECT_EQ(main[9], 0xAB);
  EXPECT_EQ(LoadLe32(&main[iir::kDataBlocks]), 2048u) << "no class configured: the flash size";
  const auto encrypt = platform::FindResource(platform::ResourceModule::kProgram, "ENCRYPT_DATA", 130);
  ASSERT_TRUE(encrypt.has_value());
  // Image layout in a 4096-byte block: the table in bytes 0 to 511, the 1024-byte resource from
  // 512, hidden sector 3 from 1536, and zeros from 2048 on.
  EXPECT_TRUE(std::equal(main.begin() + 512, main.begin() + 1536, encrypt->begin()));
  EXPECT_TRUE(std::equal(zone.begin(), zone.end(), main.begin() + 1536)) << "copy of hidden sector 3";
  EXPECT_TRUE(std::all_of(main.begin() + 2048, main.end(), [](auto b) { return b == 0; }));
  // Backup A was written before B knew its block; B after it.
  const auto a = Table(1000), b = Table(500);
  EXPECT_EQ(LoadLe32(&a[iir::kBackupA]), 1000u);
  EXPECT_EQ(LoadLe32(&a[iir::kBackupB]), 0u);
  EXPECT_EQ(a[iir::kChecksum], ::CheckSum(a.data(), 511));
  EXPECT_EQ(LoadLe32(&b[iir::kBackupB]), 500u);
  // The comparison stops before byte 511, so it covers the table's fields but not its checksum.
  EXPECT_EQ(std::vector<std::uint8_t>(b.begin(), b.begin() + 511),
            std::vector<std::uint8_t>(main.begin(), main.begin() + 511));
  // The controller presents the table: hidden sector 0 shows the main copy.
  EXPECT_EQ(FlashBench::Hidden(kSlot, 0), std::vector<std::uint8_t>(main.begin(), main.begin() + 512));
}

TEST_F(FactStage, BackupRangesWithoutAGoodBlockLeaveTheirFieldsZeroAndTheStageSucceeds) {
  // The end of BlockRange is exclusive: blocks 1000 to 1031 are bad, which uses up the whole range
  // of backup A. Backup B only loses 500 and 501 and moves on to 502.
  ASSERT_GT(bench_.Plug(std::string(kDisk) + " --bad " + BlockRange(0, 1000, 1032) + ",0:500,0:501"), 0);
  ASSERT_EQ(bench_.Ready(), 1);
  CFactTask task;
  ASSERT_TRUE(RunFact(task));
  const auto main = Table(0);
  // A zero field means that no backup exists. It is not an error, and the main copy is still
  // written with a valid checksum.
  EXPECT_EQ(LoadLe32(&main[iir::kBackupA]), 0u);
  EXPECT_EQ(LoadLe32(&main[iir::kBackupB]), 502u);
  EXPECT_EQ(main[iir::kChecksum], ::CheckSum(main.data(), 511));
}

TEST_F(FactStage, FlashType3UsesBackupRange2000AndNoBackupBAndAChecksumNeverComputedStays0) {
  // On this flash type backup A is searched from 2000 on, and here blocks 2000 to 2031 are all
  // bad.
  ASSERT_GT(bench_.Plug("--blocks 2048 --block-sectors 8 --flash-type 3 --bad " + BlockRange(0, 2000, 2032)), 0);
  ASSERT_EQ(bench_.Ready(), 1);
  CFactTask task;
  ASSERT_TRUE(RunFact(task));
  const auto main = Table(0);
  EXPECT_EQ(LoadLe32(&main[iir::kBackupA]), 0u);
  EXPECT_EQ(LoadLe32(&main[iir::kBackupB]), 0u);
  // With neither backup written the checksum field keeps its initial 0, unlike on the disk above
  // that found a place for backup B.
  EXPECT_EQ(main[iir::kChecksum], 0);
  EXPECT_TRUE(FlashBench::Erased(FlashBench::Block(kSlot, 500))) << "no backup B on type 3";
  EXPECT_TRUE(FlashBench::Erased(FlashBench::Block(kSlot, 1000)));

  // The same flash type with a good range. Table reads by slot, so from here on it shows the disk
  // of this second bench.
  FlashBench other;
  ASSERT_GT(other.Plug("--blocks 2048 --block-sectors 8 --flash-type 3"), 0);
  ASSERT_EQ(other.Ready(), 1);
  CFactTask again;
  ASSERT_TRUE(RunFact(again));
  EXPECT_EQ(LoadLe32(&Table(0)[iir::kBackupA]), 2000u);
}

TEST_F(FactStage, TheMainCopyGoesIntoTheFirstBlockThatTakesIt) {
  // Blocks 0 to 2 refuse writes, so the main copy has to move on to block 3.
  ASSERT_GT(bench_.Plug(std::string(kDisk) + " --bad 0:0,0:1,0:2"), 0);
  ASSERT_EQ(bench_.Ready(), 1);
  CFactTask task;
  ASSERT_TRUE(RunFact(task));
  const auto main = Table(3);
  EXPECT_EQ(std::vector<std::uint8_t>(main.begin(), main.begin() + 4), (std::vector<std::uint8_t>{0x55, 0xAA, 0x55, 0xAA}));
  // The refusing blocks keep no damaged table: the controller presents block 3's.
  for (int b = 0; b < 3; ++b) {
    const auto t = Table(b);
    // Guards the four indexed reads below, as Table may return an empty vector.
    ASSERT_GE(t.size(), 4u);
    EXPECT_FALSE(t[0] == 0x55 && t[1] == 0xAA && t[2] == 0x55 && t[3] == 0xAA) << b;
  }
  EXPECT_EQ(FlashBench::Hidden(kSlot, 0), main);
}

TEST_F(FactStage, NoBlockOf0To255TakesTheMainCopy) {
  // Blocks 256 to 511 are good, so the failure shows that the search for the main copy ends at
  // block 255 and does not run on to the rest of the disk.
  ASSERT_GT(bench_.Plug("--blocks 512 --block-sectors 4 --bad " + BlockRange(0, 0, 256)), 0);
  ASSERT_EQ(bench_.Ready(), 1);
  CFactTask task;
  EXPECT_FALSE(RunFact(task));
  const auto texts = log_.Texts(kSlot);
  // Only the last two texts matter here; this check keeps size() - 2 from wrapping around on a
  // short list.
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ(texts[texts.size() - 2], "写入IIR表失败！");
  EXPECT_EQ(texts.back(), "KX_FACT失败！");
}

TEST_F(FactStage, ACdRomAreaLargerThanTheCapacityFailsWithNothingWritten) {
  Config().F128M = 128;
  Config().CD128M = 200;
  ASSERT_GT(bench_.Plug("--blocks 1024 --block-sectors 256"), 0);
  ASSERT_EQ(bench_.Ready(), 1);
  // Left pending on purpose: the check at the end shows that a failed build does not use the
  // descriptor up.
  engine::SetFlashDescriptorPending(engine::FlashDescriptorBytes{1, 2, 3});
  CFactTask task;
  EXPECT_FALSE(RunFact(task));
  EXPECT_EQ(log_.Texts(kSlot), (std::vector<std::string>{"正在准备FACT", "开始写入IIR表",
                                                          "分区大小超出磁盘容量！", "KX_FACT失败！"}));
  for (int b : {0, 500, 1000 - 1}) EXPECT_TRUE(FlashBench::Erased(FlashBench::Block(kSlot, b))) << b;
  EXPECT_TRUE(engine::FlashDescriptorPending()) << "the descriptor waits for a build that is written";
}

TEST_F(FactStage, CapacityClassAndCdRomAreaReachTheTableAndCdAreaBlocks) {
  // 1024 blocks of 128 KB: the 128M class, factor 8.
  Config().F128M = 120;
  // With factor 8 the 120 configured units become 960 blocks and the 10 units of CD-ROM area
  // become 80, which leaves 880 blocks for data.
  Config().CD128M = 10;
  ASSERT_GT(bench_.Plug("--blocks 1024 --block-sectors 256"), 0);
  ASSERT_EQ(bench_.Ready(), 1);
  CFactTask task;
  ASSERT_TRUE(RunFact(task));
  const auto main = Table(0);
  EXPECT_EQ(LoadLe32(&main[iir::kCdRomBlocks]), 80u);
  EXPECT_EQ(LoadLe32(&main[iir::kDataBlocks]), 960u - 80u);
  // The stage also publishes the CD-ROM block count in a global, which has to agree with the
  // table.
  EXPECT_EQ(CdAreaBlocks.load(), 80u);
}

TEST_F(FactStage, AutorunTakesTheIsoSizeOrFailsWhenTheFileIsMissing) {
  Config().AUTORUN = 1;
  // One byte more than 40 raw blocks of 4096 bytes, that is 163841 bytes.
  Config().ISO_FILE = platform::GbkText(bench_.WriteFile("disk.iso", std::string(40 * 4096 + 1, 'x')));
  ASSERT_GT(bench_.Plug(kDisk), 0);
  ASSERT_EQ(bench_.Ready(), 1);
  CFactTask task;
  ASSERT_TRUE(RunFact(task));
  // ((163841 / 512) + 1) / 8 + 1 = 41.
  EXPECT_EQ(LoadLe32(&Table(0)[iir::kCdRomBlocks]), 41u);
  // Bit 0x10 of the area flags is set when autorun is configured; the mask leaves the other flags
  // out of the check.
  EXPECT_EQ(Table(0)[iir::kAreaFlags] & 0x10, 0x10);

  Config().ISO_FILE = platform::GbkText(std::string((bench_.dir() / "missing.iso").string()));
  // A log of its own keeps the texts of the successful run out of the comparison.
  MessageLog log;
  CFactTask missing;
  EXPECT_FALSE(RunFact(missing));
  EXPECT_EQ(log.Texts(kSlot), (std::vector<std::string>{"正在准备FACT", "开始写入IIR表", "KX_FACT失败！"}));
}

TEST_F(FactStage, IncrementingSerialsAndIdsReadAfreshForEveryBuild) {
  Config().SERIALOPNO = kSerialIncrementing;
  Config().PREFIXNO = platform::GbkText(std::string("QM"));
  Config().STARENO = platform::GbkText(std::string("0000000A"));
  Config().MONTH = 5;
  ASSERT_GT(bench_.Plug(kDisk), 0);
  ASSERT_EQ(bench_.Ready(), 1);
  {
    CFactTask task;
    ASSERT_TRUE(RunFact(task));
  }
  // The prefix is padded with zero bytes to 8, then come 8 hex digits: start A plus month 5 is F,
  // and the next disk gets 10. The literal is split so that the digits do not become part of the
  // last \0 escape, and the length 16 is given because the string contains zero bytes.
  EXPECT_EQ(Serial(Table(0)), std::string("QM\0\0\0\0\0\0" "0000000F", 16));
  // Changed between two builds, with the PID left out, to show that the ids are read from the file
  // for each build and that a missing one becomes 0 instead of keeping its earlier value.
  profile_ = bench_.Profile("[KVD40RB_IIR]\r\nVID=4321\r\n");
  {
    CFactTask task;
    ASSERT_TRUE(RunFact(task));
  }
  const auto t = Table(0);
  EXPECT_EQ(Serial(t), std::string("QM\0\0\0\0\0\0" "00000010", 16));
  EXPECT_EQ(t[8], 0x21);
  EXPECT_EQ(t[9], 0x43);
  EXPECT_EQ(t[6], 0x00) << "PID missing: 0";
  // One number is used up per build, so two builds leave the counter at 2.
  EXPECT_EQ(SerialCounter.load(), 2);
}

// SERIALOPNO is not set here, so the serial comes from a GUID and the counter of the incrementing
// mode must stay untouched.
TEST_F(FactStage, GuidSerialIsSixteenUpperCaseHexDigits) {
  ASSERT_GT(bench_.Plug(kDisk), 0);
  ASSERT_EQ(bench_.Ready(), 1);
  CFactTask task;
  ASSERT_TRUE(RunFact(task));
  const std::string serial = Serial(Table(0));
  ASSERT_EQ(serial.size(), 16u);
  for (char c : serial) EXPECT_NE(std::string("0123456789ABCDEF").find(c), std::string::npos) << c;
  EXPECT_EQ(SerialCounter.load(), 0);
}

TEST_F(FactStage, TheDiskKeepsItsDescriptorUnlessDetectionMatchedOneSince) {
  ASSERT_GT(bench_.Plug(kDisk), 0);
  ASSERT_EQ(bench_.Ready(), 1);
  const engine::FlashDescriptorBytes first{0x11, 0x22, 0x33, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x44};
  // The bytes not listed are zero, so the comparison also shows that nothing of the first
  // descriptor remains behind the second.
  const engine::FlashDescriptorBytes second{0x55, 0x66};
  // The descriptor occupies the 13 bytes 310 to 322 of the table. The lambda reads the disk again
  // on every call, so it shows the result of the latest run.
  auto descriptor = [&] {
    const auto t = Table(0);
    return std::vector<std::uint8_t>(t.begin() + 310, t.begin() + 323);
  };
  auto bytes = [](const engine::FlashDescriptorBytes& d) { return std::vector<std::uint8_t>(d.begin(), d.end()); };
  engine::SetFlashDescriptorPending(first);
  {
    CFactTask task;
    ASSERT_TRUE(RunFact(task));
  }
  EXPECT_EQ(descriptor(), bytes(first));
  // A build that was written takes the pending descriptor; the next run therefore has nothing
  // pending and must fall back on the table already on the disk.
  EXPECT_FALSE(engine::FlashDescriptorPending());
  {
    CFactTask task;
    ASSERT_TRUE(RunFact(task));
  }
  EXPECT_EQ(descriptor(), bytes(first)) << "kept from the table on the disk";
  engine::SetFlashDescriptorPending(second);
  {
    CFactTask task;
    ASSERT_TRUE(RunFact(task));
  }
  EXPECT_EQ(descriptor(), bytes(second)) << "the detected descriptor wins, once";
}

TEST_F(FactStage, PatchFilePlacesTheMainCopyAndThePatchBlockWithinTheFirst32Blocks) {
  Config().PATCH_FILE = platform::GbkText(bench_.WriteFile("patch.txt", "I:0x01,0x02 T:0x03 C:0x04\xFF"));
  ASSERT_GT(bench_.Plug(std::string(kDisk) + " --bad 0:1"), 0);
  ASSERT_EQ(bench_.Ready(), 1);
  CFactTask task;
  ASSERT_TRUE(RunFact(task));
  const auto main = FlashBench::Block(kSlot, 0);
  // Block 0 holds the main copy, so the patch block is tried from block 1 on and ends up in block
  // 2.
  EXPECT_EQ(main[iir::kPatchBlock], 2) << "block 1 refused the patch";
  // The patch block's number enters the table after the first checksum, so the checksum has to be
  // computed again for the final main copy.
  EXPECT_EQ(main[iir::kChecksum], ::CheckSum(main.data(), 511));
  const auto patch = FlashBench::Block(kSlot, 2);
  ASSERT_EQ(patch.size(), 4096u);
  EXPECT_EQ(patch[0], 1);
  EXPECT_EQ(patch[1], 2);
  EXPECT_EQ(patch[512], 3);
  EXPECT_EQ(patch[2048], 4);
  // The refusing block's hidden sector received the image bytes from 500 on, as the image
  // stood then: before the patch block's number (and with it byte 511) changed.
  auto sector = FlashBench::Hidden(kSlot, 1 * 8);
  ASSERT_EQ(sector.size(), 512u);
  // Rebuilds the 512 bytes as they were before the patch block was known. The window starts at
  // 500, so the checksum at byte 511 sits at index 11; it is computed over a copy of the table
  // with the patch number set back to 0.
  std::vector<std::uint8_t> expected(main.begin() + 500, main.begin() + 1012);
  std::vector<std::uint8_t> table(main.begin(), main.begin() + 512);
  table[iir::kPatchBlock] = 0;
  expected[iir::kChecksum - 500] = ::CheckSum(table.data(), 511);
  EXPECT_EQ(sector, expected);
}

// A patch file that was readable at Start may be gone when a disk reaches its programming: the
// disk fails with the cause named and keeps no copy of a table, instead of going out without
// the patch it was configured with.
TEST_F(FactStage, APatchFileThatCannotBeReadAtProgrammingFailsTheDiskWithNothingWritten) {
  struct Case {
    const char* what;
    // The path is created only when its case runs. The lambdas use the fixture's bench_, whose
    // folder outlives the local bench of each round.
    std::function<std::string()> make;
    const char* text;
  };
  const std::vector<Case> cases{
      {"gone", [&] { return (bench_.dir() / "none.txt").string(); }, "补丁文件：文件不存在"},
      {"a folder", [&] {
         const auto d = bench_.dir() / "patch-folder";
         std::filesystem::create_directories(d);
         return d.string();
       }, "补丁文件：不是普通文件（文件夹、设备或管道）"},
      {"a FIFO", [&] {
         // Opening a FIFO for reading blocks until a writer appears, and there is none here, so a
         // stage that opened it without checking the file type would hang.
         const auto f = bench_.dir() / "patch-fifo";
         ::mkfifo(f.c_str(), 0600);
         return f.string();
       }, "补丁文件：不是普通文件（文件夹、设备或管道）"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FlashBench bench;
    MessageLog log;
    Config().PATCH_FILE = platform::GbkText(c.make());
    ASSERT_GT(bench.Plug(kDisk), 0);
    ASSERT_EQ(bench.Ready(), 1);
    CFactTask task;
    task.SetSettleTime(std::chrono::milliseconds(0));
    task.SetProfilePath(bench.Profile("[KVD40RB_IIR]\r\n"));
    EXPECT_FALSE(task.Run(kSlot));
    // The text that announces the table is absent: the patch file is checked before any writing
    // starts.
    EXPECT_EQ(log.Texts(kSlot), (std::vector<std::string>{"正在准备FACT", c.text, "KX_FACT失败！"}));
    // These are the blocks that the main copy, the patch block and backups B and A take on a disk
    // without bad blocks.
    for (int b : {0, 1, 500, 1000}) EXPECT_TRUE(FlashBench::Erased(FlashBench::Block(kSlot, b))) << b;
  }
}

// With a patch configured, a disk whose first 32 blocks leave no room for the main copy and the
// patch block fails; it does not fall back to a main copy without its patch.
TEST_F(FactStage, NoRoomInTheFirst32ForTheMainCopyAndThePatchBlockFailsTheDisk) {
  // With bad blocks from 1 on, the main copy fits into block 0 and the patch block finds no place;
  // with bad blocks from 0 on, the main copy already fails. Each case has its own text.
  const struct {
    int first_bad;  // blocks first_bad .. 31 of chip 0 refuse every write
    const char* text;
  } cases[] = {{1, "写入补丁块失败！"}, {0, "写入IIR表失败！"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    FlashBench bench;
    MessageLog log;
    Config().PATCH_FILE = platform::GbkText(bench.WriteFile("patch.txt", "I:0x01"));
    ASSERT_GT(bench.Plug(std::string(kDisk) + " --bad " + BlockRange(0, c.first_bad, 32)), 0);
    ASSERT_EQ(bench.Ready(), 1);
    CFactTask task;
    task.SetSettleTime(std::chrono::milliseconds(0));
    task.SetProfilePath(bench.Profile("[KVD40RB_IIR]\r\n"));
    EXPECT_FALSE(task.Run(kSlot));
    const auto texts = log.Texts(kSlot);
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts[texts.size() - 2], c.text);
    EXPECT_EQ(texts.back(), "KX_FACT失败！");
    // Without a patch the main copy may go as far as block 255, so these good blocks would be
    // taken if the limit of 32 were not kept. The backups lie beyond this range and are not looked
    // at.
    for (int b = 32; b < 256; ++b) ASSERT_TRUE(FlashBench::Erased(FlashBench::Block(kSlot, b))) << "a main copy in block " << b;
  }
}

TEST_F(FactStage, TheCharacterLibraryIsWrittenInThePatchPathOnlyWhenLcdDiskIsOneInTheFile) {
  Config().LCD_DISK = 1;
  ASSERT_GT(bench_.Plug(kDisk), 0);
  ASSERT_EQ(bench_.Ready(), 1);
  // Switches the device to LCD mode before reading, as the library is only reached that way. A
  // failed read gives an empty vector, which the callers' checks on size or emptiness catch.
  auto lcd_sectors = [](int first, int count) {
    std::vector<std::uint8_t> data(static_cast<std::size_t>(count) * 512);
    engine::SetDeviceMode(engine::DeviceHandle(kSlot), kLcdMode);
    if (::ReadDisk(engine::DeviceHandle(kSlot), first, count, data.data(), KESTREL_AREA_DISK) == 0) return std::vector<std::uint8_t>{};
    return data;
  };
  {
    CFactTask task;  // no patch file configured: no library
    ASSERT_TRUE(RunFact(task));
    // 523 sectors are enough for a library part of 267616 bytes, so one left behind at the start
    // of the area would show up here.
    const auto data = lcd_sectors(0, 523);
    ASSERT_FALSE(data.empty());
    EXPECT_TRUE(std::all_of(data.begin(), data.end(), [](auto b) { return b == 0; }));
  }
  Config().PATCH_FILE = platform::GbkText(bench_.WriteFile("patch.txt", "I:0x01"));
  // The library needs both this line in the profile and a patch file; LCD_DISK in the station
  // configuration was already 1 in the first run and was not enough.
  profile_ = bench_.Profile("[KVD40RB_IIR]\r\nLCD_DISK=1\r\n");
  CFactTask task;
  ASSERT_TRUE(RunFact(task));
  for (const CharLibPart& part : kCharLibParts) {
    const auto res = platform::FindResource(platform::ResourceModule::kProgram, kCharLibType, part.id);
    ASSERT_TRUE(res.has_value()) << part.id;
    const int sectors = CharLibSectors(res->size());
    const auto data = lcd_sectors(part.first_sector, sectors);
    ASSERT_EQ(data.size(), static_cast<std::size_t>(sectors) * 512) << part.id;
    EXPECT_TRUE(std::equal(res->begin(), res->end(), data.begin())) << part.id;
    // The rest of the last sector after the part's data must be zero, not leftovers from a buffer.
    EXPECT_TRUE(std::all_of(data.begin() + static_cast<std::ptrdiff_t>(res->size()), data.end(),
                            [](auto b) { return b == 0; }))
        << part.id;
  }
  // The count is the whole sectors plus one: 267616 / 512 is 522 and gives 523. An exact multiple
  // gets a spare sector too, so 4096 bytes take 9 and not 8.
  EXPECT_EQ(CharLibSectors(267616), 523);
  EXPECT_EQ(CharLibSectors(4096), 9);
  EXPECT_EQ(CharLibSectors(41804), 82);
}

TEST_F(FactStage, TheLcdAreaHoldsTheWholeCharacterLibraryOnEveryFlashType) {
  for (const int type : {1, 3}) {
    SCOPED_TRACE("flash type " + std::to_string(type));
    FlashBench bench;
    MessageLog log;
    Config().LCD_DISK = 1;
    Config().PATCH_FILE = platform::GbkText(bench.WriteFile("patch.txt", "I:0x01"));
    ASSERT_GT(bench.Plug("--blocks 2048 --block-sectors 32 --flash-type " + std::to_string(type)), 0);
    ASSERT_EQ(bench.Ready(), 1);
    CFactTask task;
    task.SetSettleTime(std::chrono::milliseconds(0));
    task.SetProfilePath(bench.Profile("[KVD40RB_IIR]\r\nLCD_DISK=1\r\n"));
    ASSERT_TRUE(task.Run(kSlot));
    engine::SetDeviceMode(engine::DeviceHandle(kSlot), kLcdMode);
    for (const CharLibPart& part : kCharLibParts) {
      const auto res = platform::FindResource(platform::ResourceModule::kProgram, kCharLibType, part.id);
      ASSERT_TRUE(res.has_value()) << part.id;
      EXPECT_EQ(res->size(), part.bytes) << "the LCD area is sized by the table's part sizes";
      // The buffer has exactly the part's size, so only the full sectors are read, one fewer than
      // CharLibSectors returns. For 41804 bytes that is 81 sectors or 41472 bytes, which fits.
      std::vector<std::uint8_t> data(res->size());
      ASSERT_NE(::ReadDisk(engine::DeviceHandle(kSlot), part.first_sector,
                           CharLibSectors(res->size()) - 1, data.data(), KESTREL_AREA_DISK), 0)
          << "part " << part.id << " lies outside the LCD area";
      // Drops the tail that was not read, which would otherwise be compared as zeros.
      data.resize(res->size() / 512 * 512);
      EXPECT_TRUE(std::equal(data.begin(), data.end(), res->begin())) << part.id;
    }
  }
}

TEST_F(FactStage, IsoOnA128MegabyteDiskTakesItsBlocksOffTheDataArea) {
  Config().AUTORUN = 1;
  // 528384 bytes are 1032 sectors; (1032 + 1) / 256 + 1 is 5 blocks of 128 KB, and 1024 - 5 leaves
  // 1019 for data.
  Config().ISO_FILE = platform::GbkText(bench_.WriteFile("cd.iso", std::string(528384, 'x')));
  ASSERT_GT(bench_.Plug("--blocks 1024 --block-sectors 256"), 0);
  ASSERT_EQ(bench_.Ready(), 1);
  CFactTask task;
  ASSERT_TRUE(RunFact(task));
  const auto t = Table(0);
  EXPECT_EQ(LoadLe32(&t[iir::kCdRomBlocks]), 5u);
  EXPECT_EQ(LoadLe32(&t[iir::kDataBlocks]), 1019u);
  std::uint8_t iir[KESTREL_IIR_SIZE] = {};
  // The same field read through the controller, to show that it presents the table found in the
  // raw block.
  ASSERT_NE(::ReadIIR(engine::DeviceHandle(kSlot), iir, KESTREL_IIR_SIZE, 0), 0);
  EXPECT_EQ(LoadLe32(&iir[iir::kCdRomBlocks]), 5u);
}

TEST_F(FactStage, WriteProtectedOrGoneDisksFail) {
  const int disk = bench_.Plug(std::string(kDisk) + " --write-protect");
  ASSERT_EQ(bench_.Ready(), 1);
  {
    CFactTask task;
    EXPECT_FALSE(RunFact(task));
    // A write-protected disk is turned away first, before the preparation text and before anything
    // is built.
    EXPECT_EQ(log_.Texts(kSlot), (std::vector<std::string>{"写保护！无法进行KXFACT."}));
  }
  // A device that no longer answers leaves a zeroed device record: no block size, no build.
  ASSERT_TRUE(bench_.Unplug(disk));
  MessageLog log;
  // Unlike the write-protected disk, this one gets past the first check and fails only while the
  // table is being built.
  CFactTask task;
  EXPECT_FALSE(RunFact(task));
  EXPECT_EQ(log.Texts(kSlot), (std::vector<std::string>{"正在准备FACT", "开始写入IIR表", "KX_FACT失败！"}));
}

}  // namespace
}  // namespace flash
