/*
 * Turns a slot's record into the labelled texts, flash map and block numbers that its information
 * dialog shows. DiskInfo loads the figures it needs more than once into locals, so the class, the
 * capacity text and the lines agree with each other. The slot indexes SlotRecords unchecked and
 * must be valid.
 */
#include "station/disk_info.h"

#include <cstdio>
#include <string>

#include "engine/capacity_class.h"
#include "engine/device_table.h"
#include "engine/slot_model.h"

namespace station {
namespace {

platform::GbkText Number(std::int64_t value) {
  return platform::GbkText(std::to_string(value));
}

constexpr std::int64_t kSecondsPerDay = 86400;

}  // namespace

platform::GbkText FormatElapsed(std::int64_t seconds) {
  // Whole days are dropped: 90061 leaves 3661, shown as "01 : 01 : 01". C++ keeps the sign of a
  // remainder, so -1 needs the added day to become 86399, "23 : 59 : 59".
  std::int64_t s = seconds % kSecondsPerDay;
  if (s < 0) s += kSecondsPerDay;
  char text[32];
  std::snprintf(text, sizeof text, "%02d : %02d : %02d", static_cast<int>(s / 3600),
                static_cast<int>(s / 60 % 60), static_cast<int>(s % 60));
  return platform::GbkText(std::string(text));
}

DiskInfoTexts DiskInfo(int slot) {
  const engine::SlotRecord& r = engine::SlotRecords[slot];
  const std::int32_t flash_count = r.FlashCount.load();
  const std::int32_t blocks = r.BlocksPerFlash.load();
  const std::int32_t block_sectors = r.BlockSectors.load();
  const std::int32_t type = r.FlashType.load();
  // The chip count is widened first, so the product is computed in 64 bits.
  const engine::CapacityClassId id =
      engine::CapacityClass(type, static_cast<std::int64_t>(flash_count) * blocks, block_sectors);

  DiskInfoTexts t;
  t.title = QM_GBK("设备") + Number(slot + 1);
  t.lines[0] = QM_GBK("块的数量( 个 )：") + Number(blocks);
  t.lines[1] = QM_GBK("FLASH的数量( 个 )：") + Number(flash_count);
  t.lines[2] = QM_GBK("坏块数量( 块 )：") + Number(r.BadBlockCount.load());
  // Two sectors make one KB: 256 sectors show as 128.
  t.lines[3] = QM_GBK("块的大小( KB ): ") + Number(block_sectors / 2);
  t.lines[4] = QM_GBK("FLASH的容量: ") + engine::CapacityInfoText(id, type, block_sectors);
  t.lines[5] = QM_GBK("间隔时间( 小时：分钟：秒 )：") + FormatElapsed(r.Elapsed.load());
  // The identifier as the disk carries it (two blanks), the same wherever the station shows it.
  t.lines[6] = QM_GBK("固件版本：") + platform::GbkText(std::string(engine::kFirmwareId, engine::kFirmwareIdChars));
  t.ok = QM_GBK("确定");
  // Where the operator finds the disk on this machine (a real disk's /dev/sdb).
  const std::string node = engine::DeviceNode(engine::DeviceHandle(slot));
  // Without a node the text stays empty, label included.
  if (!node.empty()) t.node = QM_GBK("设备节点：") + platform::GbkText(node);
  t.map = r.KeptFlashMap();
  t.iir_block = r.IirBlock.load();
  t.backup_a_block = r.BackupABlock.load();
  t.backup_b_block = r.BackupBBlock.load();
  t.patch_block = r.PatchBlock.load();
  return t;
}

}  // namespace station
