/*
 * Drives the scan against simulated disks with stuck, weak, write-protected or unplugged blocks
 * and checks what it leaves behind: the bad block map, the zone counts, the first good block, the
 * texts and the flash contents. A test sets the station settings, plugs a disk, waits for it to be
 * ready and only then runs the task, because the disk and settings must be in place when the scan
 * starts. Later tests cover writing the IIR block after a scan, and the random and progress
 * arithmetic on their own.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "config/station_config.h"
#include "engine/slot_model.h"
#include "engine/weak_blocks.h"
#include "flash/flash_sim.h"
#include "flash/iir_table.h"
#include "flash/scan_random.h"
#include "flash/fact_task.h"
#include "flash/scan_task.h"

namespace flash {
namespace {

using flash_test::BlockRange;
using flash_test::FlashBench;
using flash_test::MessageLog;

constexpr int kSlot = 0;

// Tests that loop over several disks make their own bench and log for each pass and leave bench_
// without a disk. RunScan still takes its profile file from bench_, which works because the
// profile does not depend on the disk.
class ScanStage : public ::testing::Test {
 protected:
  config::StationConfig& Config() { return config::TheStationConfig(); }
  // The settle time is set to zero so that the tests do not wait. The VID and PID given here turn
  // up again in the IIR block that the fact-operate test reads back.
  bool RunScan(CScanTask& task) {
    task.SetSettleTime(std::chrono::milliseconds(0));
    task.SetProfilePath(bench_.Profile("[KVD40RB_IIR]\r\nVID=1234\r\nPID=5678\r\n"));
    return task.Run(kSlot);
  }
  engine::SlotRecord& Record() { return engine::SlotRecords[kSlot]; }
  // A map entry of 0 means bad. Blocks are numbered across chips: with 16 blocks a chip, block 3
  // of chip 1 is 1 x 16 + 3 = 19.
  std::vector<int> BadBlocksInMap(int chips, int blocks) {
    std::vector<int> out;
    for (int i = 0; i < chips; ++i)
      for (int b = 0; b < blocks; ++b)
        if (Record().MapEntry(i, b) == 0) out.push_back(i * blocks + b);
    return out;
  }

  FlashBench bench_;
  MessageLog log_;
};

TEST_F(ScanStage, GradesOneAndTwoFindExactlyTheStuckAndTheWeakBlocksBeyondTheEccLimit) {
  for (const int grade : {1, 2}) {
    FlashBench bench;
    MessageLog log;
    Config().SCAN_GRADE = grade;
    // Weak block 0:5 flips 2 bits a sector (within the limit of 4), 0:9 flips 6.
    ASSERT_GT(bench.Plug("--blocks 32 --block-sectors 8 --bad 0:3,0:7 --weak 0:5:2,0:9:6"), 0);
    ASSERT_EQ(bench.Ready(), 1);
    CScanTask task;
    ASSERT_TRUE(RunScan(task)) << grade;
    EXPECT_EQ(Record().BadBlockCount.load(), 3) << grade;
    // Block 5 is absent because its 2 flipped bits are within the limit; block 9 joins the stuck
    // blocks 3 and 7.
    EXPECT_EQ(BadBlocksInMap(1, 32), (std::vector<int>{3, 7, 9})) << grade;
    EXPECT_EQ(task.Zones()[0], 3) << grade;
    EXPECT_TRUE(task.FirstGoodFound);
    EXPECT_EQ(task.FirstGoodBlock, 0);
    for (int b : {0, 1, 8, 31}) EXPECT_TRUE(FlashBench::Erased(FlashBench::Block(kSlot, b))) << b;
    EXPECT_FALSE(FlashBench::Erased(FlashBench::Block(kSlot, 3))) << "a bad block keeps its pattern";
    const auto texts = log.Texts(kSlot);
    ASSERT_GE(texts.size(), 3u);
    EXPECT_EQ(texts.front(), "KXSCAN开始运行.");
    // The first block of 32 is 1 x 100 / 32 = 3.125, an exact tie that two decimals round to the
    // even digit, 3.12.
    EXPECT_EQ(texts[1], "扫描进行3.12%  坏块数:0  已经扫描了0块");
    EXPECT_EQ(texts.back(), "扫描完成 坏块数：3");
    EXPECT_EQ(Record().ZoneBlocks.load(), 32);
    EXPECT_EQ(Record().UsableBlocks.load(), 30) << "the device's own count (stuck blocks only)";
  }
}

TEST_F(ScanStage, AnotherEccLimitJudgesTheWeakBlocksDifferently) {
  Config().SCAN_GRADE = 2;
  // With a limit of 8, the block with 6 flipped bits passes and only the one with 9 is bad.
  config::EccLimit.store(8);
  ASSERT_GT(bench_.Plug("--blocks 16 --block-sectors 4 --weak 0:5:2,0:9:6,0:11:9"), 0);
  ASSERT_EQ(bench_.Ready(), 1);
  CScanTask task;
  ASSERT_TRUE(RunScan(task));
  EXPECT_EQ(BadBlocksInMap(1, 16), (std::vector<int>{11}));
}

TEST_F(ScanStage, TheEccLimitAndTheWeakBlocksAreJudgedFromOneComparison) {
  for (const auto& c : engine_test::WeakDiskCases()) {
    FlashBench bench;
    MessageLog log;
    Config().SCAN_GRADE = 1;
    // The disk stays the same from case to case and only the limit moves, so a block can change
    // between good, weak and bad. Both lists are read from the same run.
    config::EccLimit.store(c.limit);
    ASSERT_GT(bench.Plug(engine_test::kWeakDiskOptions), 0);
    ASSERT_EQ(bench.Ready(), 1);
    CScanTask task;
    ASSERT_TRUE(RunScan(task)) << c.limit;
    EXPECT_EQ(engine_test::BadBlocksOf(Record()), c.bad) << c.limit;
    EXPECT_EQ(engine_test::WeakBlocksOf(Record()), c.weak) << c.limit;
  }
}

TEST_F(ScanStage, AGradeWithoutPatternsOnlyErases) {
  Config().SCAN_GRADE = 7;
  ASSERT_GT(bench_.Plug("--blocks 16 --block-sectors 4 --bad 0:3"), 0);
  ASSERT_EQ(bench_.Ready(), 1);
  CScanTask task;
  ASSERT_TRUE(RunScan(task));
  // Nothing is compared at this grade, so the stuck block 3 goes unnoticed. No block is proved
  // good either, which is why the first good block stays at -1.
  EXPECT_EQ(Record().BadBlockCount.load(), 0);
  EXPECT_FALSE(task.FirstGoodFound);
  EXPECT_EQ(task.FirstGoodBlock, -1);
}

TEST_F(ScanStage, ProgressTextsAndPositionsOfBothVariants) {
  for (const char* type : {"1", "3"}) {
    FlashBench bench;
    MessageLog log;
    Config().SCAN_GRADE = 1;
    ASSERT_GT(bench.Plug(std::string("--blocks 16 --block-sectors 4 --bad 0:0 --flash-type ") + type), 0);
    ASSERT_EQ(bench.Ready(), 1);
    CScanTask task;
    ASSERT_TRUE(RunScan(task));
    const auto texts = log.Texts(kSlot);
    // One start text, one text for each of the 16 blocks and one closing text.
    ASSERT_EQ(texts.size(), 1u + 16 + 1);
    const auto positions = log.Values(kSlot, engine::WM_SLOT_POS);
    // The bar is set to 0 once and then moved once for each block.
    ASSERT_EQ(positions.size(), 1u + 16);
    EXPECT_EQ(positions.front(), 0);
    EXPECT_EQ(positions[1], 12) << "(0 + 2) x 100 / 16";
    EXPECT_EQ(positions.back(), 106) << "(16 + 1) x 100 / 16 on a small disk";
    EXPECT_EQ(log.Values(kSlot, engine::WM_SLOT_RANGE), (std::vector<std::int64_t>{100}));
    if (std::string(type) == "3") {
      EXPECT_EQ(texts[2], "扫描进行12.50% 坏快数1");
    } else {
      // texts[0] is the start text, so texts[2] belongs to block 1: (1 + 1) x 100 / 16 = 12.50,
      // with the stuck block 0 already counted. In the same way texts[16] belongs to block 15.
      EXPECT_EQ(texts[2], "扫描进行12.50%  坏块数:1  已经扫描了1块");
      EXPECT_EQ(texts[16], "扫描进行100.00%  坏块数:1  已经扫描了15块");
    }
  }
}

TEST_F(ScanStage, ABlockTheEraseMarkedBadIsPassedOverOnType3AndCountedAndErasedOnOthers) {
  for (const char* type : {"3", "1"}) {
    FlashBench bench;
    Config().SCAN_GRADE = 2;
    Config().REC_BADBLOCK = 1;
    ASSERT_GT(bench.Plug(std::string("--blocks 16 --block-sectors 4 --flash-type ") + type), 0);
    ASSERT_EQ(bench.Ready(), 1);
    // Block 4 holds data and is marked bad in the map, as the erase stage marks a bad block.
    std::vector<std::uint8_t> data(4 * 512, 0x12);
    ASSERT_NE(::WriteBlock(engine::DeviceHandle(kSlot), 4, 1, data.data(), 0), 0);
    Record().SetMapEntry(0, 4, 0);
    CScanTask task;
    ASSERT_TRUE(RunScan(task));
    if (std::string(type) == "3") {
      EXPECT_EQ(Record().BadBlockCount.load(), 0);
      EXPECT_EQ(FlashBench::Block(kSlot, 4), data) << "not tested, not erased";
    } else {
      EXPECT_EQ(Record().BadBlockCount.load(), 1);
      EXPECT_TRUE(FlashBench::Erased(FlashBench::Block(kSlot, 4)));
      // The mark in the map is enough to count the block, in the total and in its zone, although
      // the simulated block itself is sound.
      EXPECT_EQ(task.Zones()[0], 1);
    }
  }
}

TEST_F(ScanStage, FirstGoodBlockOfADiskWhoseChip0IsAllBadIsABlockOfChip1) {
  Config().SCAN_GRADE = 1;
  ASSERT_GT(bench_.Plug("--chips 2 --blocks 16 --block-sectors 4 --bad " + BlockRange(0, 0, 16) + "," +
                        BlockRange(1, 0, 3)),
            0);
  ASSERT_EQ(bench_.Ready(), 1);
  CScanTask task;
  ASSERT_TRUE(RunScan(task));
  EXPECT_TRUE(task.FirstGoodFound);
  // The number is relative to its chip: 3, not 16 + 3. The bad block count covers both chips, 16 +
  // 3 = 19.
  EXPECT_EQ(task.FirstGoodBlock, 3);
  EXPECT_EQ(Record().BadBlockCount.load(), 19);
  EXPECT_EQ(task.Zones()[0], 16);
  EXPECT_EQ(task.Zones()[4], 3) << "chip 1's zone 0 is entry 4";
}

TEST_F(ScanStage, AZonePast255BadBlocksSaturatesWhileTheCountGoesOn) {
  Config().SCAN_GRADE = 1;
  ASSERT_GT(bench_.Plug("--blocks 1024 --block-sectors 4 --zone-blocks 512 --bad " + BlockRange(0, 0, 300) +
                        ",0:600"),
            0);
  ASSERT_EQ(bench_.Ready(), 1);
  CScanTask task;
  ASSERT_TRUE(RunScan(task));
  EXPECT_EQ(Record().BadBlockCount.load(), 301);
  // Blocks 0 to 299 all lie in zone 0, whose entry stops at 255 instead of wrapping to 44. Block
  // 600 is in zone 1, since 600 / 512 = 1, and the total still reaches 301.
  EXPECT_EQ(task.Zones()[0], 255);
  EXPECT_EQ(task.Zones()[1], 1);
  EXPECT_EQ(task.ZonesPerFlash, 2);
  EXPECT_EQ(task.FirstGoodBlock, 300);
  EXPECT_EQ(log_.Texts(kSlot).back(), "扫描完成 坏块数：301");
}

TEST_F(ScanStage, DeviceUnpluggedMidScanFailsWithTheComparisonText) {
  Config().SCAN_GRADE = 2;
  const int disk = bench_.Plug("--blocks 64 --block-sectors 4");
  ASSERT_GT(disk, 0);
  ASSERT_EQ(bench_.Ready(), 1);
  int progress = 0;
  log_.OnMessage([&](const platform::UiMessage& m) {
    // The tenth text is the start text plus nine progress texts. The failure text is then the
    // eleventh and last.
    if (m.id == engine::WM_SLOT_TEXT && ++progress == 10) bench_.Unplug(disk);
  });
  CScanTask task;
  EXPECT_FALSE(RunScan(task));
  const auto texts = log_.Texts(kSlot);
  EXPECT_EQ(texts.back(), "块比对时候出现异常");
  EXPECT_EQ(texts.size(), 11u) << "the failing test is the block after the unplug";
  EXPECT_EQ(task.DetailText.ToUtf8().value_or(""), "块比对时候出现异常");
}

TEST_F(ScanStage, ADeviceThatNoLongerAnswersFailsAndTheZoneSizeStays512) {
  Config().SCAN_GRADE = 1;
  const int disk = bench_.Plug("--blocks 16 --block-sectors 4");
  ASSERT_EQ(bench_.Ready(), 1);
  // Unplugged after the slot became ready but before the scan, so the task starts on a device that
  // cannot tell its zone size, and the default stays.
  ASSERT_TRUE(bench_.Unplug(disk));
  CScanTask task;
  EXPECT_FALSE(RunScan(task));
  EXPECT_EQ(task.ZoneBlocks, kDefaultZoneBlocks);
  EXPECT_EQ(log_.Texts(kSlot).back(), "块比对时候出现异常");
}

TEST_F(ScanStage, WriteProtectedDiskIsNotScanned) {
  Config().SCAN_GRADE = 1;
  const int disk = bench_.Plug("--blocks 16 --block-sectors 4 --write-protect");
  ASSERT_GT(disk, 0);
  ASSERT_EQ(bench_.Ready(), 1);
  CScanTask task;
  EXPECT_FALSE(RunScan(task));
  // The list is compared whole: the check comes before the start text, so that text must not
  // appear.
  EXPECT_EQ(log_.Texts(kSlot), (std::vector<std::string>{"写保护！无法进行KXSCAN."}));
}

TEST_F(ScanStage, WithFactOperateTheZoneSectorAndTheIirBlockGoIntoTheFirstGoodBlock) {
  Config().SCAN_GRADE = 2;
  Config().KX_FACT_OPERATE = 1;
  Config().SERIALOPNO = kSerialIncrementing;
  Config().PREFIXNO = platform::GbkText(std::string("QM"));
  Config().STARENO = platform::GbkText(std::string("0000000A"));
  // Blocks 0 and 1 are bad, so the IIR block has to move to block 2. Block 700 adds a third bad
  // block to the zone count without affecting that choice.
  ASSERT_GT(bench_.Plug("--blocks 1024 --block-sectors 4 --bad 0:0,0:1,0:700"), 0);
  ASSERT_EQ(bench_.Ready(), 1);
  CScanTask task;
  ASSERT_TRUE(RunScan(task));
  EXPECT_EQ(task.FirstGoodBlock, 2);
  const auto block = FlashBench::Block(kSlot, 2);
  ASSERT_FALSE(block.empty());
  EXPECT_EQ(std::vector<std::uint8_t>(block.begin(), block.begin() + 4),
            (std::vector<std::uint8_t>{0x55, 0xAA, 0x55, 0xAA}));
  EXPECT_EQ(LoadLe32(&block[iir::kDataBlocks]), 1000u - 16u) << "1024 blocks: 1000, less 16";
  EXPECT_EQ(LoadLe32(&block[iir::kCdRomBlocks]), 0u);
  // The prefix fills 8 bytes, padded with zeros, and the start number the next 8. The explicit
  // length of 16 is needed because the string would otherwise end at the first zero.
  EXPECT_EQ(std::string(block.begin() + 107, block.begin() + 123), std::string("QM\0\0\0\0\0\0" "0000000A", 16));
  // 0x78 is the low byte of PID 5678 and 0x12 the high byte of VID 1234, both from the profile in
  // RunScan.
  EXPECT_EQ(block[6], 0x78);
  EXPECT_EQ(block[9], 0x12);
  // Zone sector: zone 0 holds 3 bad blocks, plus 2 (not type 3); byte 1 plus 1.
  const auto zone = FlashBench::Hidden(kSlot, 3);
  ASSERT_EQ(zone.size(), 512u);
  EXPECT_EQ(zone[0], 3 + 2);
  EXPECT_EQ(zone[1], 1);
  EXPECT_TRUE(std::equal(zone.begin(), zone.end(), block.begin() + 1536)) << "copied into the IIR block";
  // The sum covers the first 511 bytes, so a field changed there after the sum was taken would
  // fail here.
  EXPECT_EQ(block[iir::kChecksum], ::CheckSum(block.data(), 511));
  EXPECT_NE(LoadLe32(&block[iir::kBackupA]), 0u);
  const auto texts = log_.Texts(kSlot);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "开始写入IIR表"), 2);
  EXPECT_EQ(texts.back(), "扫描完成 坏块数：3");
  EXPECT_EQ(SerialCounter.load(), 0) << "the scan draws no serial number";
}

TEST_F(ScanStage, AFirstGoodBlockThatRefusesTheIirBlockFailsTheScan) {
  Config().SCAN_GRADE = 1;
  Config().KX_FACT_OPERATE = 1;
  // Chip 0 all bad: the first good block is block 3 of chip 1, but it is written to chip 0.
  ASSERT_GT(bench_.Plug("--chips 2 --blocks 16 --block-sectors 4 --bad " + BlockRange(0, 0, 16) + "," +
                        BlockRange(1, 0, 3)),
            0);
  ASSERT_EQ(bench_.Ready(), 1);
  CScanTask task;
  EXPECT_FALSE(RunScan(task));
  const auto texts = log_.Texts(kSlot);
  ASSERT_GE(texts.size(), 3u);
  EXPECT_EQ(texts[texts.size() - 3], "开始写入IIR表");
  // This middle text shows that the write was tried and refused. When the block number is above
  // the limit, it is missing.
  EXPECT_EQ(texts[texts.size() - 2], "写入IIR表失败！");
  EXPECT_EQ(texts.back(), "KXSCAN中的写IIR表出错。");
}

// The IIR block goes into the first good block of chip 0 up to block 128; above it the scan
// fails without trying the write.
class IirBlockBoundary : public ScanStage, public ::testing::WithParamInterface<std::int32_t> {};

TEST_P(IirBlockBoundary, TheFirstGoodBlockTakesTheIirBlockUpToBlock128) {
  const std::int32_t first_good = GetParam();
  Config().SCAN_GRADE = 1;
  Config().KX_FACT_OPERATE = 1;
  ASSERT_GT(bench_.Plug("--blocks 256 --block-sectors 4 --bad " + BlockRange(0, 0, first_good)), 0);
  ASSERT_EQ(bench_.Ready(), 1);
  CScanTask task;
  const bool placed = first_good <= kLastIirBlock;
  EXPECT_EQ(RunScan(task), placed);
  EXPECT_EQ(task.FirstGoodBlock, first_good);
  const auto texts = log_.Texts(kSlot);
  ASSERT_GE(texts.size(), 2u);
  // Holds for all three parameters: up to the limit the write succeeds, and above it no write is
  // tried that could be refused.
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "写入IIR表失败！"), 0);
  if (!placed) {
    EXPECT_EQ(texts[texts.size() - 2], "开始写入IIR表");
    EXPECT_EQ(texts.back(), "KXSCAN中的写IIR表出错。");
    return;
  }
  // Blocks 0 to first_good - 1 are the bad ones, so their count equals the number of the first
  // good block.
  EXPECT_EQ(texts.back(), "扫描完成 坏块数：" + std::to_string(first_good));
  EXPECT_EQ(Record().IirBlock.load(), first_good);
  const auto block = FlashBench::Block(kSlot, first_good);
  ASSERT_GE(block.size(), 4u);
  EXPECT_EQ(std::vector<std::uint8_t>(block.begin(), block.begin() + 4),
            (std::vector<std::uint8_t>{0x55, 0xAA, 0x55, 0xAA}));
}

// One value below the limit, one on it and one above.
INSTANTIATE_TEST_SUITE_P(Blocks, IirBlockBoundary, ::testing::Values(127, 128, 129));

TEST(ScanRandom, RandomBetweenStaysInItsRangeAndTheWordsFollow) {
  SeedScanRandom(12345);
  // The bounds start the wrong way round so that the first draw replaces both.
  double lo = 1, hi = -1;
  for (int i = 0; i < 100000; ++i) {
    const double v = RandomBetween(-1.0, 1.0);
    lo = std::min(lo, v);
    hi = std::max(hi, v);
    // The cast cuts towards zero and the upper end of the range is not reached, so the largest
    // word is 126, while -1.0 itself may give -127.
    const auto w = static_cast<std::int32_t>(v * 127.0);
    ASSERT_GE(w, -127);
    ASSERT_LE(w, 126);
  }
  EXPECT_GE(lo, -1.0);
  EXPECT_LT(hi, 1.0);
  // With 100000 draws, both ends of the range must be approached closely; a generator stuck in a
  // narrower band would fail. The fixed seed keeps the result repeatable.
  EXPECT_LT(lo, -0.9);
  EXPECT_GT(hi, 0.9);
  // The same seed gives the same sequence; the generator is the calling thread's own.
  SeedScanRandom(7);
  const std::int32_t a = NextScanRandom();
  SeedScanRandom(7);
  EXPECT_EQ(NextScanRandom(), a);
  // An empty range gives its only value.
  EXPECT_EQ(RandomBetween(0.5, 0.5), 0.5);
}

TEST(ScanFigures, ZonesPerChipAndProgress) {
  EXPECT_EQ(ScanZonesPerFlash(4096, 1024, 1), 4u);
  // Flash type 3 counts the whole chip as one zone, whatever the zone size. A zone size of 0 gives
  // 0 zones instead of a division by zero.
  EXPECT_EQ(ScanZonesPerFlash(4096, 1024, 3), 1u);
  EXPECT_EQ(ScanZonesPerFlash(4096, 0, 1), 0u);
  // The position is (block + 2) x 100 / blocks in whole numbers: 101 x 100 / 100 = 101, past the
  // end of the bar, while 1001 x 100 / 1000 is cut to 100. The percentage uses block + 1, so block
  // 0 of 8 is 12.5.
  EXPECT_EQ(ScanPosition(99, 100), 101);
  EXPECT_EQ(ScanPosition(999, 1000), 100);
  EXPECT_DOUBLE_EQ(ScanPercent(0, 8), 12.5);
}

}  // namespace
}  // namespace flash

namespace flash {
namespace {

TEST(OversizedBlocks, BlocksBeyondTheBuffersFailBothStagesWithoutTouchingTheFlash) {
  flash_test::FlashBench bench;
  flash_test::MessageLog log;
  config::TheStationConfig().SCAN_GRADE = 2;
  ASSERT_GT(bench.Plug("--blocks 16 --block-sectors 1024"), 0);
  ASSERT_EQ(bench.Ready(), 1);
  CScanTask scan;
  scan.SetSettleTime(std::chrono::milliseconds(0));
  EXPECT_FALSE(scan.Run(0));
  EXPECT_EQ(log.Texts(0).back(), "不支持的块大小：1024扇区");
  // The scan refuses the disk before it judges a block, so nothing is counted as bad.
  EXPECT_EQ(engine::SlotRecords[0].BadBlockCount.load(), 0);
  CFactTask fact;
  fact.SetSettleTime(std::chrono::milliseconds(0));
  fact.SetProfilePath(bench.Profile(""));
  EXPECT_FALSE(fact.Run(0));
  EXPECT_EQ(log.Texts(0).back(), "KX_FACT失败！");
  // Block 0 is still erased after both stages, so neither left a pattern or a table in it.
  EXPECT_TRUE(flash_test::FlashBench::Erased(flash_test::FlashBench::Block(0, 0)));
}

}  // namespace
}  // namespace flash
