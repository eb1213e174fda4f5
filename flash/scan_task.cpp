/*
 * Runs the bad-block scan of one slot's device. Run reads the device's geometry into members,
 * ScanFlash fills write_buffer_ with one pattern after another, and TestBlock writes it, reads it
 * back and compares. Failed blocks go through MarkBad into the slot's block map, the bad-block
 * count and the zone and plane figures. PublishScan then uses the zone figures and the first block
 * that passed, so it needs a finished ScanFlash before it, and it reuses write_buffer_ for the IIR
 * image.
 */
#include "flash/scan_task.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "config/ecc_limit.h"
#include "config/profile.h"
#include "config/station_config.h"
#include "engine/block_compare.h"
#include "engine/block_size.h"
#include "engine/device_table.h"
#include "engine/gbk_format.h"
#include "engine/slot_messages.h"
#include "engine/slot_model.h"
#include "engine/vendor_commands.h"
#include "flash/iir_builder.h"
#include "flash/iir_table.h"
#include "flash/scan_random.h"
#include "platform/system.h"

namespace flash {
namespace {

constexpr std::int32_t kProgressRange = 100;
constexpr std::uint8_t kPatternAA = 0xAA;
constexpr std::uint8_t kPattern55 = 0x55;
constexpr std::uint8_t kPlaneFigureMax = 255;
constexpr int kDiagnosticOffsets = 32;
constexpr int kDiagnosticBytes = 16;

enum class Pattern { kAA, k55, kRandom, kComplement };

constexpr Pattern kLowPatterns[] = {Pattern::kRandom, Pattern::kComplement};
constexpr Pattern kFullPatterns[] = {Pattern::kAA, Pattern::k55, Pattern::kRandom,
                                     Pattern::kComplement};

std::int32_t Le32(const std::uint8_t* p) { return static_cast<std::int32_t>(LoadLe32(p)); }

}  // namespace

std::uint32_t ScanZonesPerFlash(std::uint32_t blocks_per_flash, std::uint32_t zone_blocks,
                                std::uint32_t flash_type) {
  // Keeps the division below defined. 2048 blocks in zones of 512 give 4 zones, or 1 for flash
  // type 3.
  if (zone_blocks == 0) return 0;
  std::uint32_t zones = blocks_per_flash / zone_blocks;
  if (flash_type == kFlashType3) zones >>= 2;
  return zones;
}

double ScanPercent(std::int64_t n, std::int64_t total) {
  return total > 0 ? static_cast<double>(n + 1) * 100.0 / static_cast<double>(total) : 0.0;
}

std::int32_t ScanPosition(std::int64_t n, std::int64_t total) {
  // One block ahead of ScanPercent: for n 1023 of 2048, 1025 x 100 / 2048 = 50.05 becomes 50.
  return total > 0 ? static_cast<std::int32_t>(static_cast<double>(n + 2) * 100.0 /
                                               static_cast<double>(total))
                   : 0;
}

// A pattern's 131072 two-byte words come to 262144 bytes, as much as a 256 KB buffer, so a pattern
// can fill the largest block.
CScanTask::CScanTask()
    : write_buffer_(std::make_unique<std::uint8_t[]>(kScanBufferSize)),
      read_buffer_(std::make_unique<std::uint8_t[]>(kScanBufferSize)),
      random_pattern_(std::make_unique<std::int16_t[]>(kPatternWords)),
      complement_pattern_(std::make_unique<std::uint16_t[]>(kPatternWords)),
      profile_path_(config::GetProfilePath()) {}

CScanTask::~CScanTask() = default;

std::int32_t CScanTask::BlockBytes() const {
  return Le32(device_info_.data() + KESTREL_INFO_BLOCK_SECTORS) * static_cast<std::int32_t>(kSectorBytes);
}

bool CScanTask::Run(int slot) {
  // Declared first, so it is destroyed last, after the messages of whichever return is taken.
  const engine::FlushSlotMessagesOnReturn flush_on_return;
  slot_ = slot;
  engine::SlotRecord& record = engine::SlotRecords[slot];
  if (::GetWriteProtectState(engine::DeviceHandle(slot)) == 1) {
    engine::SendSlotText(slot, QM_GBK("写保护！无法进行KXSCAN."));
    return false;
  }
  // Set afresh for each run; MarkBad divides by ZoneBlocks, so it must not be 0.
  ZoneBlocks = kDefaultZoneBlocks;
  UsableBlocks = 0;
  record.BadBlockCount.store(0);
  std::int32_t type = 0, tolerance = config::EccLimit.load();
  ::GetFlasType(engine::DeviceHandle(slot), &type, &tolerance);
  FlashType = static_cast<std::uint32_t>(type);
  zone_table_.fill(0);
  plane_figures_.fill(0);
  std::int32_t zone_blocks = 0, usable = 0;
  engine::ReadBlockStats(engine::DeviceHandle(slot), &zone_blocks, &usable);
  // A device that does not answer the block statistics gives 0: the zone size stays 512.
  if (zone_blocks > 0) ZoneBlocks = static_cast<std::uint32_t>(zone_blocks);
  UsableBlocks = usable;
  device_info_.fill(0);
  const bool have_info = ::GetDeviceInfo(engine::DeviceHandle(slot), device_info_.data()) != 0;
  FlashCount = Le32(device_info_.data() + KESTREL_INFO_FLASH_COUNT);
  BlocksPerFlash = Le32(device_info_.data() + KESTREL_INFO_BLOCKS_PER_CHIP);
  const std::int32_t block_sectors = Le32(device_info_.data() + KESTREL_INFO_BLOCK_SECTORS);
  if (engine::BlockTooLarge(block_sectors)) {
    DetailText = engine::BlockTooLargeText(block_sectors);
    engine::SendSlotText(slot, DetailText);
    return false;
  }
  engine::SendSlotText(slot, QM_GBK("KXSCAN开始运行."));

  // A device that gave no information has gone: the scan fails instead of passing no blocks.
  if (!have_info || ScanFlash() == 0) {
    DetailText = QM_GBK("块比对时候出现异常");
    engine::SendSlotText(slot, DetailText);
    return false;
  }
  if (config::TheStationConfig().KX_FACT_OPERATE == 1 && !PublishScan()) {
    DetailText = QM_GBK("KXSCAN中的写IIR表出错。");
    engine::SendSlotText(slot, DetailText);
    return false;
  }
  std::this_thread::sleep_for(settle_time_);
  engine::SendSlotText(slot, engine::FormatGbk(QM_GBK("扫描完成 坏块数：%d"),
                                               static_cast<int>(record.BadBlockCount.load())));
  // The record takes this second reading as it comes, a 0 included, while the members ZoneBlocks
  // and UsableBlocks keep the values from before the scan.
  engine::ReadBlockStats(engine::DeviceHandle(slot), &zone_blocks, &usable);
  record.ZoneBlocks.store(zone_blocks);
  record.UsableBlocks.store(usable);
  return true;
}

void CScanTask::GeneratePatterns() {
  SeedScanRandom(platform::TickCount());
  for (std::size_t i = 0; i < kPatternWords; ++i) {
    // The cast truncates toward zero, giving -127 to 126. A draw of 0.7147 gives 90, stored as
    // 0x005A, and its complement as 0xFFA5, so the two patterns test each bit both ways.
    const auto v = static_cast<std::int32_t>(RandomBetween(-1.0, 1.0) * 127.0);
    random_pattern_[i] = static_cast<std::int16_t>(v);
    complement_pattern_[i] = static_cast<std::uint16_t>(~static_cast<std::uint16_t>(v));
  }
}

// Handles the blocks chip by chip: for each it calls TestBlock once per pattern, stops at the
// first pattern that fails and erases the block if none did. It relies on the geometry and the
// cleared figures Run set up.
std::int32_t CScanTask::ScanFlash() {
  const bool type3 = FlashType == kFlashType3;
  const std::int32_t grade = config::TheStationConfig().SCAN_GRADE;
  const bool rec_bad = config::TheStationConfig().REC_BADBLOCK == 1;
  engine::SlotRecord& record = engine::SlotRecords[slot_];

  if (!type3) engine::SendSlotPos(slot_, 0);
  ZonesPerFlash = static_cast<std::int32_t>(
      ScanZonesPerFlash(static_cast<std::uint32_t>(BlocksPerFlash), ZoneBlocks, FlashType));
  GeneratePatterns();
  if (type3) engine::SendSlotPos(slot_, 0);
  engine::SendSlotRange(slot_, kProgressRange);
  if (!type3) record.BadBlockCount.store(0);
  FirstGoodFound = false;
  FirstGoodBlock = -1;

  // Stays empty for a grade other than 1 or 2: blocks are then erased without a test and no first
  // good block is found.
  std::span<const Pattern> patterns;
  if (grade == kScanGradeLow) patterns = kLowPatterns;
  else if (grade == kScanGradeFull) patterns = kFullPatterns;

  // Widened before multiplying, so chips times blocks cannot overflow 32 bits. A negative count is
  // taken as 0, and with total 0 the loops below handle no block.
  const std::int64_t total = static_cast<std::int64_t>(std::max(FlashCount, 0)) *
                             std::max(BlocksPerFlash, 0);
  const std::int32_t block_bytes = BlockBytes();
  // The pattern tests compare a whole block out of the 256 KB buffers.
  if (total > 0 && (block_bytes <= 0 || block_bytes > static_cast<std::int32_t>(kScanBufferSize)))
    return 0;

  const platform::GbkText& type3_format = QM_GBK("扫描进行%.2f%% 坏快数%d");
  const platform::GbkText& standard_format = QM_GBK("扫描进行%.2f%%  坏块数:%d  已经扫描了%d块");
  for (std::int32_t i = 0; i < FlashCount; ++i) {
    for (std::int32_t b = 0; b < BlocksPerFlash; ++b) {
      // Running number across chips: with 2048 blocks per chip, block 10 of chip 1 is 2058.
      const std::int64_t n = static_cast<std::int64_t>(i) * BlocksPerFlash + b;
      // A block recorded as bad is not tested again. Flash type 3 leaves it out of this scan's
      // count and figures; other types count it through MarkBad, since the count began at 0, and
      // erase it.
      if (rec_bad && record.MapEntry(i, b) == engine::kMapBad) {
        if (type3) continue;
        MarkBad(i, b, n);
        if (::EraseFlash(engine::DeviceHandle(slot_), i, b, 1) == 0) return 0;
        continue;
      }
      if (type3 && n % kPlaneGroupBlocks == 0) plane_figures_.fill(0);
      const double p = ScanPercent(n, total);
      const int bad_count = static_cast<int>(record.BadBlockCount.load());
      engine::SendSlotTextThenPos(slot_,
                                  type3 ? engine::FormatGbk(type3_format, p, bad_count)
                                        : engine::FormatGbk(standard_format, p, bad_count, static_cast<int>(n)),
                                  ScanPosition(n, total));

      bool bad = false;
      for (std::size_t k = 0; k < patterns.size(); ++k) {
        // Flash is programmed from the erased state only: every pattern after the first
        // starts from a freshly erased block (the erase stage erased it for the first).
        if (k > 0 && ::EraseFlash(engine::DeviceHandle(slot_), i, b, 1) == 0) return 0;
        switch (patterns[k]) {
          case Pattern::kAA: std::memset(write_buffer_.get(), kPatternAA, static_cast<std::size_t>(block_bytes)); break;
          case Pattern::k55: std::memset(write_buffer_.get(), kPattern55, static_cast<std::size_t>(block_bytes)); break;
          case Pattern::kRandom: std::memcpy(write_buffer_.get(), random_pattern_.get(), static_cast<std::size_t>(block_bytes)); break;
          case Pattern::kComplement: std::memcpy(write_buffer_.get(), complement_pattern_.get(), static_cast<std::size_t>(block_bytes)); break;
        }
        const std::int32_t result = TestBlock(i, b);
        // A lost device ends the scan before MarkBad, so its failed transfer is not booked as a
        // bad block.
        if (result == kDeviceGone) return 0;
        if (result == kBlockBad) {
          MarkBad(i, b, n);
          bad = true;
          // Leaves the pattern loop, so a block is counted once however many patterns it would
          // fail, and the erase below is skipped for it.
          break;
        }
      }
      if (!bad && ::EraseFlash(engine::DeviceHandle(slot_), i, b, 1) == 0) return 0;
    }
  }
  return 1;
}

// Expects the block erased and the pattern in write_buffer_. A block passes only when the write
// and the read both succeeded and the errors stay within the limit. After a failure, the ready
// check decides whether the block or the device is to blame.
std::int32_t CScanTask::TestBlock(std::int32_t chip, std::int32_t block) {
  const std::int32_t bytes = BlockBytes();
  EccCount = 0;
  // Cleared so that a failed read cannot match data left from the test before. The clamp bounds
  // the fill when BlockBytes is negative or above the buffer size.
  std::memset(read_buffer_.get(), 0, static_cast<std::size_t>(std::clamp<std::int32_t>(bytes, 0, kScanBufferSize)));
  write_ok_ = ::WriteBlock(engine::DeviceHandle(slot_), block, 1, write_buffer_.get(), chip);
  read_ok_ = ::ReadBlock(engine::DeviceHandle(slot_), block, 1, read_buffer_.get(), chip);
  const engine::BlockBits bits = engine::CompareBlock(write_buffer_.get(), read_buffer_.get(), bytes);
  EccCount = bits.Beyond(config::EccLimit.load());
  if (EccCount == 0 && write_ok_ != 0 && read_ok_ != 0) {
    // Within the ECC limit: a block that still read back bit errors is kept as weak.
    if (bits.worst != 0) engine::SlotRecords[slot_].MarkWeak(chip, block);
    // Set by the first test that passes in a scan; ProgramIirInScan later writes to this block
    // number on chip 0.
    if (!FirstGoodFound) {
      FirstGoodBlock = block;
      FirstGoodFound = true;
    }
    return kBlockGood;
  }
  device_ready_ = ::TestUnitrdy(engine::DeviceHandle(slot_));
  if (device_ready_ == 0) {
    if (FlashType != kFlashType3) DetailText = QM_GBK("与星碟的通信失败！扫描失败！");
    return kDeviceGone;
  }
  RecordBadBlockDiagnostic(chip, block);
  return kBlockBad;
}

void CScanTask::RecordBadBlockDiagnostic(std::int32_t chip, std::int32_t block) {
  DetailText = engine::FormatGbk(QM_GBK("\n 第%d片FLASH 的第 %d 个BLOCK是坏块需要 %d 个ECC\n"),
                                 static_cast<int>(chip), static_cast<int>(block),
                                 static_cast<int>(EccCount));
  DetailText = engine::FormatGbk(QM_GBK("\n 第%d片FLASH 的第 %d 个BLOCK\n"), static_cast<int>(chip),
                                 static_cast<int>(block));
  const platform::GbkText& written = QM_GBK("写入：");
  const platform::GbkText& read = QM_GBK("读出：");
  auto line = [](const platform::GbkText& head, const std::uint8_t* bytes) {
    std::string text = head.bytes();
    for (int j = 0; j < kDiagnosticBytes; ++j) text += std::to_string(bytes[j]) + " ";
    return platform::GbkText(text + "\n");
  };
  for (int k = 0; k < kDiagnosticOffsets; ++k) {
    DetailText = line(written, write_buffer_.get() + k);
    DetailText = line(read, read_buffer_.get() + k);
  }
}

void CScanTask::MarkBad(std::int32_t chip, std::int32_t block, std::int64_t n) {
  // With 512 blocks per zone, block 1100 of chip 1 falls in entry 1 x 4 + 2 = 6.
  const std::size_t zone = static_cast<std::size_t>(chip) * kZonesPerChip +
                           static_cast<std::uint32_t>(block) / ZoneBlocks;
  // A zone beyond the table is left out of the figures, though the block still enters the map and
  // the count. Entries stop at 255.
  if (zone < zone_table_.size() && zone_table_[zone] < kZoneFigureMax) ++zone_table_[zone];
  std::uint8_t& plane = plane_figures_[static_cast<std::size_t>(n % kPlaneCount)];
  if (plane < kPlaneFigureMax) ++plane;
  engine::SlotRecord& record = engine::SlotRecords[slot_];
  record.SetMapEntry(chip, block, engine::kMapBad);
  record.BadBlockCount.fetch_add(1);
}

// Overwrites write_buffer_, so the last test pattern is gone afterwards. A failed ProgramIirInScan
// ends it at once, without the E902 command that follows a successful one.
bool CScanTask::PublishScan() {
  ::EraseFlash(engine::DeviceHandle(slot_), 0, 0, 1);
  zone_sector_ = engine::BuildZoneSector(zone_table_, ZonesPerFlash, static_cast<std::int32_t>(FlashType));
  ::WriteDisk(engine::DeviceHandle(slot_), kZoneSectorNumber, 1, zone_sector_.data(),
              KESTREL_AREA_HIDDEN);
  if (!ProgramIirInScan(slot_)) return false;
  engine::VendorE902(engine::DeviceHandle(slot_));
  // The second pass builds the image afresh, then erases and rewrites the same block, as
  // FirstGoodBlock has not changed.
  if (!ProgramIirInScan(slot_)) return false;
  engine::VendorE902(engine::DeviceHandle(slot_));
  return true;
}

bool CScanTask::ProgramIirInScan(int slot) {
  IirBuildOutcome outcome;
  const bool built = BuildIirImage(slot, IirVariant::kScan, profile_path_, write_buffer_.get(), outcome);
  // Taken from the build even when it failed, replacing the type Run read from the device.
  FlashType = outcome.flash_type;
  if (!built) return false;
  // Checked before the erase, so a refusal leaves the flash untouched here: block 128 is still
  // accepted, 129 is not.
  if (!FirstGoodFound || FirstGoodBlock > kLastIirBlock) return false;
  ::EraseFlash(engine::DeviceHandle(slot), 0, FirstGoodBlock, 1);
  if (::WriteBlockCheck(engine::DeviceHandle(slot), FirstGoodBlock, 1, write_buffer_.get(), 0) != 0) {
    engine::SlotRecords[slot].IirBlock.store(FirstGoodBlock);
    return true;
  }
  // No damaged table is left for the controller to take for its IIR block.
  ::EraseFlash(engine::DeviceHandle(slot), 0, FirstGoodBlock, 1);
  engine::SendSlotText(slot, QM_GBK("写入IIR表失败！"));
  return false;
}

}  // namespace flash
