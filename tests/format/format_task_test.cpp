#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config/station_config.h"
#include "engine/device_table.h"
#include "engine/sim_disks.h"
#include "engine/slot_model.h"
#include "fatlib/boot_file_set.h"
#include "format/format_fixture.h"
#include "format/format_stage_fixture.h"
#include "format/format_rules.h"
#include "format/format_task.h"
#include "format/info_block.h"
#include "kestrel/kestrel.h"

namespace format {
namespace {

using engine_test::SimDisks;
using format_test::DiskImage;
using format_test::InfoSetup;
using format_test::Window;
using format_test::FormatStage;

constexpr int kSlot = 0;
// The default simulated disk: one chip of 1024 blocks of 256 sectors (128 MB).
constexpr std::uint32_t kBlocks = 1024;
constexpr std::uint32_t kDataBlocks = 1000;

std::vector<std::string> Percentages(const std::string& format, const std::vector<int>& values) {
  std::vector<std::string> out;
  for (int v : values) {
    char text[64];
    std::snprintf(text, sizeof text, format.c_str(), v);
    out.push_back(text);
  }
  return out;
}

// FORMAT_TYPE 0.

TEST_F(FormatStage, PlainFormatWritesFiftyChunksWithItsTextsAndLeavesACleanLabelledVolume) {
  const int disk = PlugDisk("", {.data_blocks = kDataBlocks});
  Window window;
  ASSERT_EQ(RunStage(window), 1);

  std::vector<std::string> expected = {"正在准备格式化所需的数据", "开始格式化", "写入格式化数据"};
  std::vector<int> percents;
  for (int i = 0; i < 50; ++i) percents.push_back(2 * i + 2);
  for (const auto& t : Percentages("格式化进行了%d%%", percents)) expected.push_back(t);
  expected.push_back("格式化完成。");
  EXPECT_EQ(window.Texts(), expected);
  EXPECT_EQ(window.Values(engine::WM_SLOT_RANGE), std::vector<std::int64_t>{50});
  std::vector<std::int64_t> positions;
  for (int i = 0; i < 50; ++i) positions.push_back(i + 2);
  EXPECT_EQ(window.Values(engine::WM_SLOT_POS), positions);
  EXPECT_EQ(engine::SlotRecords[kSlot].InfoText.bytes(), "QM7140SN00001234");

  const auto table = format_test::ReadTable(OwnHandle(disk));
  EXPECT_EQ(table[info::kDiskType], kRemovableDisk);
  EXPECT_EQ(LoadLe32(table.data() + info::kDataBlocks), kDataBlocks);  // FormatDisk merges nothing
  EXPECT_EQ(table[info::kChecksum], ::CheckSum(table.data(), 511));

  DiskImage image = ExportDisk(disk);
  const std::uint32_t capacity = kDataBlocks * 256;
  EXPECT_EQ(image.PartitionStart(), 32u);
  EXPECT_EQ(image.PartitionStart() + image.PartitionSectors(), capacity - 1024);
  std::string fsck;
  EXPECT_EQ(image.Fsck(&fsck), 0) << fsck;
  EXPECT_EQ(image.Label(), "QMDISK");
  EXPECT_TRUE(NoImageFileLeft());
  EXPECT_TRUE(format_test::LockIsFree());
}

TEST_F(FormatStage, DiskTagMakesAFixedDiskAndADashLabelLeavesNoLabelEntry) {
  config::TheStationConfig().DISK_TAG = 1;
  config::TheStationConfig().DISK_NAME = platform::GbkText(std::string("-"));
  const int disk = PlugDisk("", {.data_blocks = kDataBlocks, .disk_type = 0});
  Window window;
  ASSERT_EQ(RunStage(window), 1);
  EXPECT_EQ(format_test::ReadTable(OwnHandle(disk))[info::kDiskType], kFixedDisk);
  DiskImage image = ExportDisk(disk);
  std::string fsck;
  EXPECT_EQ(image.Fsck(&fsck), 0) << fsck;
  EXPECT_EQ(image.Label(), "");
  EXPECT_EQ(image.Read(std::uint64_t{image.PartitionStart()} * 512, 512).size(), 512u);
}

// Capacities around the smallest volume: at most 1024 sectors leave no volume and are refused.
TEST_F(FormatStage, CapacitiesOfAtMost1024SectorsAreRefusedBeforeAnythingIsBuilt) {
  struct Case {
    std::uint32_t blocks;  // data-area blocks of 64 sectors
    bool refused;
  };
  const Case cases[] = {{7, true}, {8, true}, {16, true}, {17, false}};
  for (const Case& c : cases) {
    const int disk = PlugDisk("--block-sectors 64", {.data_blocks = c.blocks});
    Window window;
    const std::int32_t r = RunStage(window);
    const auto texts = window.Texts();
    if (c.refused) {
      EXPECT_EQ(r, 0) << c.blocks;
      EXPECT_EQ(texts.back(), "获取容量失败，不能格式化") << c.blocks;
      EXPECT_EQ(window.LockHeldAt("获取容量失败，不能格式化"), 0);
    } else {
      // 1088 sectors: a volume of 64 sectors is too small for the library, which builds no
      // image; the stage finds that out at its first read.
      EXPECT_EQ(r, 0) << c.blocks;
      EXPECT_EQ(texts.back(), "格式化失败！") << c.blocks;
    }
    EXPECT_TRUE(format_test::LockIsFree());
    EXPECT_TRUE(NoImageFileLeft());
    sim_.Unplug(disk);
    engine::ResetDeviceTable();
  }
}

// A volume past the 32 GB of FAT32 is refused with its size before anything is built, instead
// of a bare "格式化失败！" when the library finds no layout for it.
TEST_F(FormatStage, AVolumeOver32GbIsRefusedWithItsSizeBeforeAnythingIsBuilt) {
  PlugDisk("--blocks 262400 --block-sectors 256", {.data_blocks = 262144 + 64});
  Window window;
  EXPECT_EQ(RunStage(window), 0);
  const auto texts = window.Texts();
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.back(), "卷的大小32775MB超过FAT格式的上限32GB，不能格式化");
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "格式化失败！"), 0);
  EXPECT_TRUE(format_test::LockIsFree());
  EXPECT_TRUE(NoImageFileLeft());
}

// A volume shorter than the image: the copy ends at the volume's end.
TEST_F(FormatStage, ATinyDiskGetsItsLastChunkShortenedAndTheCopyStopsAtTheVolumeEnd) {
  struct Case {
    std::uint32_t blocks;  // of 64 sectors
    std::size_t whole_chunks;
  };
  // 5184 sectors: V = 4160, 32 whole chunks and one of 64 sectors; 5120: V = 4096, 32 chunks.
  const Case cases[] = {{81, 32}, {80, 32}};
  for (const Case& c : cases) {
    const int disk = PlugDisk("--block-sectors 64", {.data_blocks = c.blocks});
    Window window;
    ASSERT_EQ(RunStage(window), 1) << c.blocks;
    EXPECT_EQ(window.Values(engine::WM_SLOT_POS).size(), c.whole_chunks) << c.blocks;
    EXPECT_EQ(window.Values(engine::WM_SLOT_POS).back(), static_cast<std::int64_t>(c.whole_chunks) + 1);
    EXPECT_EQ(window.Texts().back(), "格式化完成。");
    DiskImage image = ExportDisk(disk);
    std::string fsck;
    EXPECT_EQ(image.Fsck(&fsck), 0) << fsck;
    sim_.Unplug(disk);
    engine::ResetDeviceTable();
  }
}

// The library cannot create its image (no temporary folder): every path ends before it copies
// anything, naming the folder it could not use.
TEST_F(FormatStage, AnImageTheLibraryCouldNotCreateEndsTheStageNamingTheTemporaryFolder) {
  const int disk = PlugDisk("", {.data_blocks = kDataBlocks});
  ::setenv("TMPDIR", (scratch_ / "missing").c_str(), 1);
  const std::string text = "临时文件夹无法使用：" + (scratch_ / "missing").string();
  for (const std::int32_t type : {0, 1, 3}) {
    config::TheStationConfig().FORMAT_TYPE = type;
    Window window;
    EXPECT_EQ(RunStage(window), 0) << type;
    EXPECT_EQ(window.Texts().back(), text) << type;
    EXPECT_EQ(window.LockHeldAt(text), 0) << type;
    EXPECT_TRUE(format_test::LockIsFree());
  }
  // Nothing was written over the disk's first sectors.
  DiskImage image = ExportDisk(disk);
  const auto head = image.Read(0, 64 * 1024);
  EXPECT_TRUE(std::all_of(head.begin(), head.end(), [](std::uint8_t b) { return b == 0; }));
}

// FormatByType.

struct TypedCase {
  std::int32_t format_type;
  std::uint32_t partition_start;
  std::uint8_t disk_type;
  std::uint8_t cd_flag;  // byte 325 after the format (the disk starts with 1)
  bool boot_files;
};

class TypedFormat : public FormatStage, public ::testing::WithParamInterface<TypedCase> {};

TEST_P(TypedFormat, MergesTheAreasCopiesFortyEightChunksAndBuildsTheKindsVolume) {
  const TypedCase& k = GetParam();
  config::TheStationConfig().FORMAT_TYPE = k.format_type;
  const int disk = PlugDisk("", {.data_blocks = 900, .secure_blocks = 40, .private_blocks = 20,
                                 .cd_blocks = 30, .option_flags = 0xFF, .cd_flag = 1});
  Window window;
  ASSERT_EQ(RunStage(window), 1);

  std::vector<int> percents;
  for (int i = 0; i < 48; ++i) percents.push_back(100 * i / 48);
  std::vector<std::string> expected = {"正在准备格式化所需的数据"};
  for (const auto& t : Percentages("格式化%d%%", percents)) expected.push_back(t);
  expected.push_back("格式化完成");
  EXPECT_EQ(window.Texts(), expected);
  EXPECT_EQ(window.Values(engine::WM_SLOT_RANGE), std::vector<std::int64_t>{48});
  const auto positions = window.Values(engine::WM_SLOT_POS);
  ASSERT_EQ(positions.size(), 49u);
  EXPECT_EQ(positions.front(), 0);
  EXPECT_EQ(positions[1], 2);
  EXPECT_EQ(positions.back(), 49);
  EXPECT_EQ(window.LockHeldAt("格式化完成"), 0);
  // The copy onto the device runs outside the lock: another slot builds its image meanwhile.
  EXPECT_EQ(window.LockHeldAt("格式化0%"), 0);
  EXPECT_EQ(window.LockHeldAt("格式化95%"), 0);

  const auto t = format_test::ReadTable(OwnHandle(disk));
  EXPECT_EQ(t[info::kDiskType], k.disk_type);
  EXPECT_EQ(t[info::kOptionFlags], kMergedOptionFlags);
  EXPECT_EQ(LoadLe32(t.data() + info::kSecureBlocks), 0u);
  EXPECT_EQ(LoadLe32(t.data() + info::kPrivateBlocks), 0u);
  EXPECT_EQ(LoadLe32(t.data() + info::kCdRomBlocks), 0u);
  EXPECT_EQ(LoadLe32(t.data() + info::kDataBlocks), 990u);
  EXPECT_EQ(t[info::kCdRomFlag], k.cd_flag);
  EXPECT_EQ(t[info::kChecksum], ::CheckSum(t.data(), 511));
  for (std::size_t i = 512; i < 1536; ++i) ASSERT_EQ(t[i], static_cast<std::uint8_t>(i * 7)) << i;

  DiskImage image = ExportDisk(disk);
  EXPECT_EQ(image.PartitionStart(), k.partition_start);
  std::string fsck;
  EXPECT_EQ(image.Fsck(&fsck), 0) << fsck;
  EXPECT_EQ(image.Label(), "QMDISK");
  if (k.boot_files) {
    for (int index : fatforge::BootSetIndexes(static_cast<std::uint8_t>(k.partition_start))) {
      const fatforge::BootFile& f = fatforge::kBootFiles[index];
      const auto expected_bytes = format_test::ReadFileBytes(
          format_test::BootFileDir() / ("boot_" + std::to_string(f.resourceId) + ".bin"));
      ASSERT_FALSE(expected_bytes.empty()) << f.fileName;
      EXPECT_EQ(image.File(f.fileName), expected_bytes) << f.fileName;
    }
  } else {
    EXPECT_EQ(image.Dir().find("IO      SYS"), std::string::npos);
  }
  EXPECT_TRUE(NoImageFileLeft());
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, TypedFormat,
    ::testing::Values(TypedCase{1, 32, kRemovableDisk, 0, false},
                      TypedCase{7, 32, kRemovableDisk, 0, false},
                      TypedCase{2, 32, kRemovableDisk, 0, true},
                      TypedCase{3, 63, kFixedDisk, 0, true}),
    [](const auto& info) { return "FormatType" + std::to_string(info.param.format_type); });

// The copy never writes what is not the image: beyond the image's 5888 sectors come zeros.
TEST_F(FormatStage, TheTypedCopyWritesZerosBeyondTheImagesEnd) {
  config::TheStationConfig().FORMAT_TYPE = 1;
  const int disk = sim_.Plug("");
  ::DeviceHandle h = OwnHandle(disk);
  // Old data all over the first 6400 sectors.
  std::vector<std::uint8_t> old(128 * 512, 0xA5);
  for (int o = 0; o < 6400; o += 128) ASSERT_NE(::WriteDisk(h, o, 128, old.data(), KESTREL_AREA_DISK), 0);
  ASSERT_TRUE(format_test::WriteInfoBlock(h, {.data_blocks = kDataBlocks}));
  engine::EnumerateDevices();
  Window window;
  ASSERT_EQ(RunStage(window), 1);
  DiskImage image = ExportDisk(disk);
  const auto tail = image.Read(5888ull * 512, 256 * 512);
  ASSERT_EQ(tail.size(), 256u * 512);
  EXPECT_TRUE(std::all_of(tail.begin(), tail.end(), [](std::uint8_t b) { return b == 0; }));
  // Beyond the 48 chunks the disk keeps what it held.
  EXPECT_EQ(image.Read(6144ull * 512, 1)[0], 0xA5);
}

// The typed path always writes 48 chunks (6144 sectors): a smaller disk is refused with the
// capacity text before the image is built, for every typed kind.
TEST_F(FormatStage, TypedDisksSmallerThanTheTypedCopyAreRefusedWithTheCapacityText) {
  struct Case {
    std::uint32_t blocks;  // data-area blocks of 64 sectors
    bool refused;
  };
  const Case cases[] = {{16, true}, {32, true}, {64, true}, {95, true}, {96, false}, {128, false}};
  for (const std::int32_t type : {1, 2, 3}) {
    config::TheStationConfig().FORMAT_TYPE = type;
    for (const Case& c : cases) {
      SCOPED_TRACE("FORMAT_TYPE " + std::to_string(type) + ", " +
                   std::to_string(c.blocks * 64) + " sectors");
      const int disk = PlugDisk("--block-sectors 64", {.data_blocks = c.blocks});
      Window window;
      const std::int32_t r = RunStage(window);
      const auto texts = window.Texts();
      ASSERT_FALSE(texts.empty());
      if (c.refused) {
        EXPECT_EQ(r, 0);
        EXPECT_EQ(texts.back(), "获取容量失败，不能格式化");
        EXPECT_EQ(std::count(texts.begin(), texts.end(), "格式化0%"), 0) << "a chunk was written";
      } else {
        EXPECT_EQ(r, 1);
        EXPECT_EQ(texts.back(), "格式化完成");
        DiskImage image = ExportDisk(disk);
        std::string fsck;
        EXPECT_EQ(image.Fsck(&fsck), 0) << fsck;
      }
      EXPECT_TRUE(format_test::LockIsFree());
      EXPECT_TRUE(NoImageFileLeft());
      sim_.Unplug(disk);
      engine::ResetDeviceTable();
    }
  }
}

// A foreign disk ahead of the station's disk is never touched: it gets no command at all.
TEST_F(FormatStage, AForeignDiskBesideTheStationsDiskIsNeverFormatted) {
  config::TheStationConfig().FORMAT_TYPE = 1;
  const char* const other = "OTHERVENDOR DISK 1.00";
  const int foreign = sim_.Plug(std::string("--ident '") + other + "'");
  ASSERT_TRUE(format_test::WriteInfoBlock(OwnHandle(foreign, other), {.data_blocks = kDataBlocks}));
  const int disk = PlugDisk("", {.data_blocks = kDataBlocks});
  ASSERT_EQ(engine::DeviceCount(), 1);
  const long commands = sim_.Commands(foreign);
  ASSERT_GT(commands, 0);
  Window window;
  ASSERT_EQ(RunStage(window), 1);
  EXPECT_EQ(sim_.Commands(foreign), commands) << "the stage sent the foreign disk commands";

  DiskImage mine = ExportDisk(disk);
  std::string fsck;
  EXPECT_EQ(mine.Fsck(&fsck), 0) << fsck;
  DiskImage theirs = ExportDisk(foreign);
  const auto head = theirs.Read(0, 6400 * 512);
  EXPECT_TRUE(std::all_of(head.begin(), head.end(), [](std::uint8_t b) { return b == 0; }));
  const auto t = format_test::ReadTable(OwnHandle(foreign, other));
  EXPECT_EQ(t[info::kDiskType], 0x55);
}

TEST_F(FormatStage, WithoutItsDeviceTheTypedPathReportsNoDevice) {
  config::TheStationConfig().FORMAT_TYPE = 1;
  const int disk = PlugDisk("", {.data_blocks = kDataBlocks});
  sim_.Unplug(disk);
  Window window;
  EXPECT_EQ(RunStage(window), 0);
  EXPECT_EQ(window.Texts().back(), "无设备");
  EXPECT_TRUE(format_test::LockIsFree());
}

// Write protection, at the start and after mode 3, and writes that fail.

TEST_F(FormatStage, AWriteProtectedDiskIsRefusedWithoutTakingTheLock) {
  for (const std::int32_t type : {0, 2}) {
    config::TheStationConfig().FORMAT_TYPE = type;
    const int disk = PlugDisk("", {.data_blocks = kDataBlocks});
    ASSERT_TRUE(sim_.SetWriteProtect(disk, true));
    Window window;
    EXPECT_EQ(RunStage(window), 0);
    EXPECT_EQ(window.Texts(), std::vector<std::string>{"写保护！无法进行格式化"});
    EXPECT_EQ(window.LockHeldAt("写保护！无法进行格式化"), 0);
    sim_.Unplug(disk);
    engine::ResetDeviceTable();
  }
}

TEST_F(FormatStage, ADiskWriteProtectedAfterTheStartEndsTheTypedPathWithItsErrorText) {
  config::TheStationConfig().FORMAT_TYPE = 2;
  const int disk = PlugDisk("", {.data_blocks = kDataBlocks});
  Window window;
  window.on_message = [&](const format_test::Message& m) {
    if (m.text == "正在准备格式化所需的数据") sim_.SetWriteProtect(disk, true);
  };
  EXPECT_EQ(RunStage(window), 0);
  EXPECT_EQ(window.Texts().back(), "出错！无法进行格式化。");
  EXPECT_EQ(window.LockHeldAt("出错！无法进行格式化。"), 0);
  EXPECT_TRUE(format_test::LockIsFree());
}

TEST_F(FormatStage, ADiskThatGoesAwayDuringTheCopyEndsEachPathWithItsWriteFailureText) {
  // The copy goes on while the window takes the text that pulls the disk out: the first chunk
  // that cannot be written is the next one or, when the copy was quicker, the one after it.
  struct Case {
    std::int32_t format_type;
    std::string trigger;
    std::vector<std::string> last;  // the texts the stage may end on
  };
  const Case cases[] = {
      {0, "格式化进行了20%",
       {"--1280-254976-0000 --格式化时，写入数据失败！", "--1408-254976-0000 --格式化时，写入数据失败！"}},
      {1, "格式化18%", {"物理写保护"}},
  };
  for (const Case& c : cases) {
    config::TheStationConfig().FORMAT_TYPE = c.format_type;
    const int disk = PlugDisk("", {.data_blocks = kDataBlocks});
    Window window;
    window.on_message = [&](const format_test::Message& m) {
      if (m.text == c.trigger) sim_.Unplug(disk);
    };
    EXPECT_EQ(RunStage(window), 0);
    const std::string last = window.Texts().back();
    EXPECT_NE(std::find(c.last.begin(), c.last.end(), last), c.last.end()) << last;
    EXPECT_EQ(window.LockHeldAt(last), 0);
    EXPECT_TRUE(format_test::LockIsFree());
    EXPECT_TRUE(NoImageFileLeft());
    engine::ResetDeviceTable();
  }
}

// The serial text.

TEST_F(FormatStage, TheSerialTextSkipsTheNulBytesOfTheSerialNumber) {
  PlugDisk("", {.data_blocks = kDataBlocks, .serial = std::string("AB\0CD\0\0EF1234567", 16)});
  Window window;
  ASSERT_EQ(RunStage(window), 1);
  EXPECT_EQ(engine::SlotRecords[kSlot].InfoText.bytes(), "ABCDEF1234567");
}

// The CD-ROM area.

TEST_F(FormatStage, FormatTypeFourWritesTheIsoByteForByteAndFormatsTheDiskAreaBehindIt) {
  config::StationConfig& c = config::TheStationConfig();
  c.FORMAT_TYPE = 4;
  const auto iso = MakeIso(300 * 1024 + 123);
  c.ISO_FILE = platform::GbkText(iso.string());
  const auto iso_bytes = format_test::ReadFileBytes(iso);
  const std::int64_t q = IsoSectors(static_cast<std::int64_t>(iso_bytes.size()));
  const std::uint32_t cd_blocks = static_cast<std::uint32_t>(IsoBlocks(q, 256)) + 2;
  const int disk = PlugDisk("", {.data_blocks = 1000 - cd_blocks, .cd_blocks = cd_blocks, .cd_flag = 0});
  Window window;
  ASSERT_EQ(RunStage(window), 1);
  EXPECT_EQ(window.Texts(), (std::vector<std::string>{"正在准备格式化所需的数据", "CD格式化完成。"}));
  EXPECT_EQ(window.LockHeldAt("CD格式化完成。"), 0);
  EXPECT_TRUE(format_test::LockIsFree());

  const auto t = format_test::ReadTable(OwnHandle(disk));
  EXPECT_EQ(LoadLe32(t.data() + info::kCdRomBlocks), cd_blocks);
  EXPECT_EQ(LoadLe32(t.data() + info::kDataBlocks), 1000 - cd_blocks);
  EXPECT_EQ(t[info::kCdRomFlag], 1);
  EXPECT_EQ(t[info::kOptionFlags], kMergedOptionFlags);
  EXPECT_EQ(t[info::kCdMark301], 1);
  EXPECT_EQ(t[info::kCdMark302], 1);
  EXPECT_EQ(t[info::kCdValue304] | t[info::kCdValue304 + 1] << 8, 10000);
  EXPECT_EQ(t[info::kCdValue306] | t[info::kCdValue306 + 1] << 8, 10000);
  EXPECT_EQ(t[info::kDiskType], 0x55);  // left as it was
  EXPECT_EQ(t[info::kChecksum], ::CheckSum(t.data(), 511));
  for (std::size_t i = 512; i < 1536; ++i) ASSERT_EQ(t[i], static_cast<std::uint8_t>(i * 7)) << i;

  const auto cd = ExportCd(disk);
  ASSERT_GE(cd.size(), iso_bytes.size());
  EXPECT_TRUE(std::equal(iso_bytes.begin(), iso_bytes.end(), cd.begin()));
  EXPECT_TRUE(std::all_of(cd.begin() + static_cast<std::ptrdiff_t>(iso_bytes.size()), cd.end(),
                          [](std::uint8_t b) { return b == 0; }));

  DiskImage image = ExportDisk(disk);
  EXPECT_EQ(image.PartitionStart() + image.PartitionSectors(), (1000 - cd_blocks) * 256 - 512);
  std::string fsck;
  EXPECT_EQ(image.Fsck(&fsck), 0) << fsck;
  EXPECT_EQ(image.Label(), "QMDISK");
  EXPECT_TRUE(NoImageFileLeft());
}

// The ISO cannot be written: the disk ends as a plain disk with the CD-ROM flag still set,
// and its last text and the debug output say that it got no CD-ROM area and why.
TEST_F(FormatStage, FormatTypeFourFallsBackToAPlainDiskWhenTheCdRomAreaCannotBeWritten) {
  struct Case {
    const char* name;
    std::size_t iso_payload;  // 0: no ISO file at all
    std::int32_t info_block;  // block of the stored information block
    std::uint32_t cd_blocks;  // the CD-ROM size factory programming recorded
    const char* why;          // on the row
    const char* debug;        // on the debug output
  };
  const Case cases[] = {
      {"no ISO file", 0, 0, 10, "ISO文件无法读取", "ISO_FILE cannot be read"},
      {"beyond the room limit", 130 * 1024 * 1024, 0, 10, "ISO文件超出可用空间", "does not fit the disk"},
      {"stored block beyond block 9", 1024, 12, 10, "未找到信息块", "no stored information block"},
      {"no CD-ROM size", 1024, 0, 0, "CD-ROM区大小为0", "the CD-ROM area has 0 blocks"},
  };
  for (const Case& k : cases) {
    config::StationConfig& c = config::TheStationConfig();
    c.FORMAT_TYPE = 4;
    c.ISO_FILE = platform::GbkText(k.iso_payload == 0 ? (scratch_ / "none.iso").string()
                                                      : MakeIso(k.iso_payload).string());
    const int disk = PlugDisk("", {.block = k.info_block, .data_blocks = 1000 - k.cd_blocks, .cd_blocks = k.cd_blocks});
    Window window;
    testing::internal::CaptureStderr();
    const std::int32_t r = RunStage(window);
    const std::string debug = testing::internal::GetCapturedStderr();
    ASSERT_EQ(r, 1) << k.name;
    EXPECT_EQ(window.Texts().back(), std::string("格式化完成（无CD-ROM区：") + k.why + "）") << k.name;
    EXPECT_EQ(window.Texts().size(), 50u) << k.name;
    EXPECT_NE(debug.find("format " + engine_test::SimDisks::Name(disk) + ": FORMAT_TYPE 4: no CD-ROM area ("),
              std::string::npos)
        << k.name << ": " << debug;
    EXPECT_NE(debug.find(k.debug), std::string::npos) << k.name << ": " << debug;
    const auto t = format_test::ReadTable(OwnHandle(disk));
    EXPECT_EQ(t[info::kCdRomFlag], 1) << k.name;
    EXPECT_EQ(LoadLe32(t.data() + info::kCdRomBlocks), 0u) << k.name;
    EXPECT_EQ(LoadLe32(t.data() + info::kDataBlocks), 1000u) << k.name;
    const auto cd_area = ExportCd(disk);
    EXPECT_TRUE(cd_area.empty()) << k.name;
    DiskImage image = ExportDisk(disk);
    std::string fsck;
    EXPECT_EQ(image.Fsck(&fsck), 0) << k.name << fsck;
    sim_.Unplug(disk);
    engine::ResetDeviceTable();
  }
}

// AUTORUN 1: the CD-ROM area first, then the path's own volume over the disk area.
TEST_F(FormatStage, AutorunWritesTheCdRomAreaAndThePathsOwnVolumeComesLast) {
  struct Case {
    std::int32_t format_type;
    std::int32_t reserve;  // sectors the final volume keeps back
    std::string last;
  };
  const Case cases[] = {{0, 1024, "格式化完成。"}, {2, 512, "格式化完成"}, {3, 512, "格式化完成"}};
  const auto iso = MakeIso(64 * 1024);
  const auto iso_bytes = format_test::ReadFileBytes(iso);
  for (const Case& k : cases) {
    config::StationConfig& c = config::TheStationConfig();
    c.FORMAT_TYPE = k.format_type;
    c.AUTORUN = 1;
    c.ISO_FILE = platform::GbkText(iso.string());
    const int disk = PlugDisk("", {.data_blocks = 992, .cd_blocks = 8});
    Window window;
    ASSERT_EQ(RunStage(window), 1);
    EXPECT_EQ(window.Texts().back(), k.last);
    const auto cd = ExportCd(disk);
    ASSERT_GE(cd.size(), iso_bytes.size());
    EXPECT_TRUE(std::equal(iso_bytes.begin(), iso_bytes.end(), cd.begin()));
    const auto t = format_test::ReadTable(OwnHandle(disk));
    EXPECT_EQ(LoadLe32(t.data() + info::kCdRomBlocks), 8u);
    EXPECT_EQ(LoadLe32(t.data() + info::kDataBlocks), 992u);
    DiskImage image = ExportDisk(disk);
    std::string fsck;
    EXPECT_EQ(image.Fsck(&fsck), 0) << fsck;
    // The disk area keeps 992 blocks on both paths: FormatDisk never merged the CD-ROM area
    // into it, and the typed path read its capacity after the area was given back.
    const std::uint32_t capacity = 992u * 256;
    EXPECT_EQ(image.PartitionStart() + image.PartitionSectors(), capacity - static_cast<std::uint32_t>(k.reserve));
    if (k.format_type != 0) {
      EXPECT_FALSE(image.File("IO.SYS").empty());
    }
    sim_.Unplug(disk);
    engine::ResetDeviceTable();
  }
}

// Each disk's CD-ROM area is the size its own table records, whatever another slot programmed.
TEST_F(FormatStage, TwoDisksOfDifferentCdRomSizesEachKeepTheirOwn) {
  config::StationConfig& c = config::TheStationConfig();
  c.FORMAT_TYPE = 4;
  const auto iso = MakeIso(64 * 1024);
  c.ISO_FILE = platform::GbkText(iso.string());
  const int small = PlugDisk("", {.data_blocks = 992, .cd_blocks = 8});
  const int large = PlugDisk("--block-sectors 128", {.data_blocks = 2000, .cd_blocks = 24});
  ASSERT_EQ(engine::DeviceCount(), 2);
  for (int slot : {1, 0}) {
    Window window;
    ASSERT_EQ(RunStage(window, slot), 1) << slot;
    EXPECT_EQ(window.Texts().back(), "CD格式化完成。") << slot;
  }
  EXPECT_EQ(ExportCd(small).size(), 8u * 256 * 512);
  EXPECT_EQ(ExportCd(large).size(), 24u * 128 * 512);
  EXPECT_EQ(LoadLe32(format_test::ReadTable(OwnHandle(small)).data() + info::kDataBlocks), 992u);
  EXPECT_EQ(LoadLe32(format_test::ReadTable(OwnHandle(large)).data() + info::kDataBlocks), 2000u);
}

// A 4 GB disk gets FAT32, whose metadata reaches beyond 6400 sectors: the whole image is copied.
TEST_F(FormatStage, AFat32VolumeLongerThanTheImageSizeIsCopiedWholeWithScaledProgress) {
  const int disk = PlugDisk("--blocks 32768", {.data_blocks = 32700});
  Window window;
  ASSERT_EQ(RunStage(window), 1);
  const auto ranges = window.Values(engine::WM_SLOT_RANGE);
  ASSERT_EQ(ranges.size(), 1u);
  EXPECT_GT(ranges[0], 50);
  const auto positions = window.Values(engine::WM_SLOT_POS);
  EXPECT_EQ(positions.back(), ranges[0] + 1);
  const auto texts = window.Texts();
  EXPECT_EQ(texts[3], "格式化进行了2%");
  EXPECT_EQ(texts[texts.size() - 2], "格式化进行了100%");
  DiskImage image = ExportDisk(disk);
  std::string fsck;
  EXPECT_EQ(image.Fsck(&fsck, 1u << 16), 0) << fsck;
  EXPECT_EQ(image.Label(), "QMDISK");
}


// Every path reads the table back before it changes a field; when the controller cannot read
// it, nothing is written: a table written from an unread buffer would replace the disk's
// parameters.
TEST_F(FormatStage, ATableThatCannotBeReadIsNeverWrittenBack) {
  for (const std::int32_t type : {0, 1, 2, 3, 4}) {
    SCOPED_TRACE("FORMAT_TYPE " + std::to_string(type));
    config::TheStationConfig().FORMAT_TYPE = type;
    const int disk = PlugDisk("--unreadable-iir", {.data_blocks = kDataBlocks, .cd_blocks = 4});
    ::DeviceHandle h = OwnHandle(disk);
    ASSERT_NE(h, nullptr);
    const std::size_t block_bytes = static_cast<std::size_t>(format_test::BlockSectorsOf(h)) * 512;
    std::vector<std::uint8_t> before(block_bytes), after(block_bytes);
    ASSERT_NE(::ReadBlock(h, 0, 1, before.data(), 0), 0);
    ASSERT_EQ(format::LoadLe32(before.data()), format::kInfoSignature);

    Window window;
    RunStage(window);
    h = OwnHandle(disk);
    ASSERT_NE(::ReadBlock(h, 0, 1, after.data(), 0), 0);
    EXPECT_EQ(after, before) << "the stored table was rewritten";
    EXPECT_TRUE(format_test::LockIsFree());
    sim_.Unplug(disk);
    engine::EnumerateDevices();
  }
}

}  // namespace
}  // namespace format
