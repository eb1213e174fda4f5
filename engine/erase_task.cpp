/*
 * Erases a disk block by block over all its chips while reporting progress to the slot. Checks of
 * the device, its write protection, geometry and block size come first, so a refused disk is left
 * unerased. In a quick scan each erased block is read back and compared with FF bytes; a failing
 * one feeds the plane figures, which feed the zone table, from which the zone sector is built once
 * the loop has ended. A failed erase ends the run at that block.
 */
#include "engine/erase_task.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <thread>

#include "config/ecc_limit.h"
#include "config/station_config.h"
#include "engine/block_compare.h"
#include "engine/device_table.h"
#include "engine/little_endian.h"
#include "engine/gbk_format.h"
#include "engine/slot_messages.h"
#include "engine/slot_model.h"
#include "kestrel/kestrel.h"

namespace engine {
namespace {

constexpr std::int32_t kQuickScanGrade = 0;
constexpr std::int32_t kFlashType3 = 3;
constexpr std::uint8_t kMaxPlaneFigure = 255;
constexpr std::int32_t kProgressRange = 100;
// The erased state a read-back block is compared with, a piece at a time (whole sectors).
constexpr std::size_t kErasedReferenceBytes = 16 * 1024;
static_assert(kErasedReferenceBytes % kSectorSize == 0);


}  // namespace

// With 4096 blocks, n = 0 gives 200 / 4096 = 0 and the last block, n = 4095, gives 409700 / 4096 =
// 100. An empty disk gives 0 instead of a division by zero.
std::int32_t ErasePercent(std::int64_t n, std::int64_t total) {
  if (total <= 0) return 0;
  return static_cast<std::int32_t>((100 * n + 200) / total);
}

std::int32_t ErasePosition(std::int64_t n, std::int64_t total) {
  if (total <= 0) return 0;
  return static_cast<std::int32_t>(static_cast<double>(n + 1) * 100.0 / static_cast<double>(total));
}

ZoneSector BuildZoneSector(const ZoneTable& zones, std::int32_t zones_per_flash,
                           std::int32_t flash_type) {
  ZoneSector sector{};
  std::size_t at = 0;
  // At most 256 entries for each of the two chips, so the index never passes the 512 bytes of the
  // sector.
  const std::int32_t per_chip = std::clamp<std::int32_t>(zones_per_flash, 0, kSectorSize / 2);
  for (int chip = 0; chip < 2; ++chip) {
    for (std::int32_t z = 0; z < per_chip; ++z) {
      // Reading steps four entries per chip, while writing packs them without gaps: with per_chip
      // = 2, entries 0, 1, 4 and 5 land in bytes 0 to 3.
      const std::size_t entry = static_cast<std::size_t>(chip * kZonesPerChipInTable + z);
      sector[at++] = entry < zones.size() ? static_cast<std::uint8_t>(zones[entry] & 0xFF) : 0;
    }
  }
  sector[0] = static_cast<std::uint8_t>(sector[0] + (flash_type == kFlashType3 ? 1 : 2));
  sector[1] = static_cast<std::uint8_t>(sector[1] + 1);
  return sector;
}

std::int32_t EraseZonesPerFlash(std::int32_t blocks_per_flash, std::int32_t zone_blocks,
                                std::int32_t flash_type) {
  if (zone_blocks <= 0 || blocks_per_flash <= 0) return 0;
  std::uint32_t zones = static_cast<std::uint32_t>(blocks_per_flash) /
                        static_cast<std::uint32_t>(zone_blocks);
  // 4096 blocks in zones of 1024 make 4 zones, or 1 for this type; fewer than 4 zones become 0.
  if (flash_type == kFlashType3) zones >>= 2;
  return static_cast<std::int32_t>(std::min<std::uint32_t>(zones, kSectorSize / 2));
}

// Returns the result code so that Run can leave with it directly. The block number is shown as
// passed, counted from 0.
std::int32_t CEraseTask::EraseFailed(int slot, std::int64_t block) {
  platform::GbkText text = FormatGbk(QM_GBK("正在擦除第 %d 块::擦除失败！！"), static_cast<int>(block));
  SendSlotText(slot, text);
  DetailText = text + platform::GbkText(std::string("\r\n"));
  return kEraseFailed;
}

std::int32_t CEraseTask::Run(int slot) {
  const engine::FlushSlotMessagesOnReturn flush_on_return;
  const std::int32_t grade = config::TheStationConfig().SCAN_GRADE;
  const bool quick_scan = grade == kQuickScanGrade;
  // Cleared before the first check that can return, so a refused run does not keep the figures of
  // the one before.
  plane_figures_.fill(0);
  zone_table_.fill(0);
  zone_sector_.fill(0);

  if (DeviceHandle(slot) == nullptr) {
    SendSlotText(slot, QM_GBK("无设备"));
    return kEraseNoDevice;
  }
  if (::GetWriteProtectState(DeviceHandle(slot)) == 1) {
    SendSlotText(slot, QM_GBK("写保护！无法进行擦除."));
    return kEraseWriteProtected;
  }
  SendSlotPos(slot, 0);
  std::uint8_t info[KESTREL_DEVICE_INFO_SIZE] = {};
  // A device that does not give its geometry has erased nothing: its first block failed.
  if (::GetDeviceInfo(DeviceHandle(slot), info) == 0) return EraseFailed(slot, 0);
  const std::int32_t chips = ReadLe32(info + KESTREL_INFO_FLASH_COUNT);
  const std::int32_t blocks = ReadLe32(info + KESTREL_INFO_BLOCKS_PER_CHIP);
  const std::int32_t block_sectors = ReadLe32(info + KESTREL_INFO_BLOCK_SECTORS);
  // Negative counts become 0, matching the loops, which then do not run; the product is taken in
  // 64 bits.
  const std::int64_t total = static_cast<std::int64_t>(std::max(chips, 0)) * std::max(blocks, 0);

  // A block beyond the buffers could be neither read back nor produced by the later stages:
  // the disk is refused untouched.
  if (BlockTooLarge(block_sectors)) {
    DetailText = BlockTooLargeText(block_sectors);
    SendSlotText(slot, DetailText);
    return kEraseFailed;
  }
  SendSlotRange(slot, kProgressRange);
  SendSlotText(slot, QM_GBK("开始擦除"));

  SlotRecord& record = SlotRecords[slot];
  record.BadBlockCount.store(0);
  auto read_buffer = std::make_unique<std::uint8_t[]>(kEraseBufferSize);
  std::array<std::uint8_t, kErasedReferenceBytes> erased;
  erased.fill(0xFF);
  const std::int32_t compare_bytes =
      std::max<std::int32_t>(block_sectors, 0) * static_cast<std::int32_t>(kSectorSize);

  // Both values are passed by address, so the configured limit and type 0 are what the call starts
  // from.
  std::int32_t tolerance = config::EccLimit.load();
  std::int32_t flash_type = 0;
  ::GetFlasType(DeviceHandle(slot), &flash_type, &tolerance);
  ZonesPerFlash = EraseZonesPerFlash(blocks, record.ZoneBlocks.load(), flash_type);

  const platform::GbkText& quick_format = QM_GBK("已擦除%d%% 已扫描了%d块 坏块%d");
  const platform::GbkText& plain_format = QM_GBK("已擦除%d%% ");
  for (std::int32_t i = 0; i < chips; ++i) {
    for (std::int32_t b = 0; b < blocks; ++b) {
      // Blocks are numbered through all chips: with 4096 per chip, block 5 of chip 1 is 4101.
      const std::int64_t n = static_cast<std::int64_t>(i) * blocks + b;
      const std::int32_t percent = ErasePercent(n, total);
      // Sent before the erase, so text and bar already count block n while it is being erased.
      SendSlotTextThenPos(slot,
                          quick_scan ? FormatGbk(quick_format, percent, static_cast<int>(n + 1),
                                                 record.BadBlockCount.load())
                                     : FormatGbk(plain_format, percent),
                          ErasePosition(n, total));

      if (::EraseFlash(DeviceHandle(slot), i, b, 1) == 0) return EraseFailed(slot, n);
      if (!quick_scan) {
        record.SetMapEntry(i, b, kMapGood);
        continue;
      }
      // The buffer may still hold FF from the block before; zeroed bytes make a read that delivers
      // nothing differ from the erased state.
      std::memset(read_buffer.get(), 0, 4);
      const std::int32_t read = ::ReadBlock(DeviceHandle(slot), b, 1, read_buffer.get(), i);
      const BlockBits bits = CompareBlockRepeating(read_buffer.get(), compare_bytes, erased.data(),
                                                   static_cast<std::int32_t>(erased.size()));
      ::EraseFlash(DeviceHandle(slot), i, b, 1);
      if (read != 0 && bits.Beyond(tolerance) == 0) {
        // Within the limit: a block that still showed bit errors is good but weak.
        if (bits.worst != 0) record.MarkWeak(i, b);
        record.SetMapEntry(i, b, kMapGood);
        continue;
      }
      DetailText = FormatGbk(QM_GBK("%d块是坏块\r\n"), static_cast<int>(n + 1));
      // A device that no longer answers would fail every read, so this is asked before the block
      // is counted or mapped as bad.
      if (::TestUnitrdy(DeviceHandle(slot)) == 0) {
        DetailText = QM_GBK("与星碟的通信失败！无法进行扫描！");
        return kEraseDeviceLost;
      }
      std::uint8_t& plane = plane_figures_[static_cast<std::size_t>(n % kPlaneCount)];
      // Stops at 255 rather than wrapping to 0, which would make the worst plane look clean.
      if (plane != kMaxPlaneFigure) ++plane;
      const std::size_t zone = static_cast<std::size_t>(i) * kZonesPerChipInTable +
                               static_cast<std::size_t>(b / kEraseZoneBlocks);
      if (zone < zone_table_.size()) {
        // The plane figures run on through the whole disk, so the entry holds the highest count so
        // far, not the zone's own: figures 3, 0, 1, 0 store 3. A zone without a bad block stays 0.
        zone_table_[zone] = *std::max_element(plane_figures_.begin(), plane_figures_.end());
      }
      record.BadBlockCount.fetch_add(1);
      record.SetMapEntry(i, b, kMapBad);
    }
  }

  std::this_thread::sleep_for(settle_time_);

  // Only a quick scan fills the zone table, and its entries are final only after the last block.
  if (quick_scan) {
    ::EraseFlash(DeviceHandle(slot), 0, 0, 1);
    zone_sector_ = BuildZoneSector(zone_table_, ZonesPerFlash, flash_type);
    ::WriteDisk(DeviceHandle(slot), kZoneSectorNumber, 1, zone_sector_.data(), KESTREL_AREA_HIDDEN);
  }
  SendSlotText(slot, QM_GBK("全面擦除成功"));
  return kEraseDone;
}

}  // namespace engine
