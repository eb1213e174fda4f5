#include "engine/detection.h"

#include <algorithm>
#include <array>

#include "engine/capacity_class.h"
#include "engine/device_table.h"
#include "engine/little_endian.h"
#include "engine/flash_descriptor.h"
#include "engine/flash_table.h"
#include "engine/gbk_format.h"
#include "engine/vendor_commands.h"
#include "kestrel/kestrel.h"

namespace engine {
namespace {

constexpr std::uint8_t kFlashStateConfigured = 2;

// A row that belongs to a run: its slot runs, or its run has ended and the window has not yet
// taken the run's results.
bool RowOfRun(int slot) { return SlotBusy[slot].load() != 0 || RunAwaitsWindow(slot); }
bool SlotWithoutWorker(int slot) { return WorkerFailed[slot].load() != 0; }

// Shows `text` and `caption` with both buttons `enabled`, changing only what differs, so that a
// row that already shows it sees no change.
void ShowRow(SlotRows& rows, int slot, const platform::GbkText& text,
             const platform::GbkText& caption, bool enabled) {
  const SlotRow& row = rows.Row(slot);
  if (row.start_enabled != enabled || row.info_enabled != enabled) rows.EnableButtons(slot, enabled);
  if (row.text != text) rows.SetText(slot, text);
  if (row.caption != caption) rows.SetCaption(slot, caption);
  if (row.position != 0) rows.SetPos(slot, 0);
  if (row.result != RowResult::kNone) rows.SetResult(slot, RowResult::kNone);
}

// A row as detection leaves a slot it does not offer for production: no buttons, the caption
// "...", and `text`; its record belongs to no disk's run.
void ResetRow(SlotRows& rows, int slot, const platform::GbkText& text) {
  ShowRow(rows, slot, text, SlotRows::NoDiskCaption(), false);
  rows.Offer(slot, std::nullopt);
  SlotRecords[slot].ForgetRun();
}

// Checks the flash of the disk of entry `slot` and gives its controller the descriptor it
// needs. False (the row showing why) when the disk cannot be offered.
bool CheckFlash(SlotRows& rows, int slot, ::DeviceHandle device) {
  FlashId id{};
  ReadFlashId(device, id.data());
  if (id == kConfiguredFlashReply) return true;
  const std::optional<FlashMatch> match = MatchFlashDescriptor(id);
  SetFlashDescriptorPending(match ? std::optional(match->descriptor) : std::nullopt);
  if (!match) {
    ResetRow(rows, slot, QM_GBK("主控检测通过，无FLASH。"));
    return false;
  }
  std::array<std::uint8_t, kFlashRecordSize> record{};
  std::copy(match->descriptor.begin(), match->descriptor.end(), record.begin());
  WriteFlashRecord(device, record.data());
  AllowRemoval(device);
  VendorF507(device);
  std::uint8_t state = 0;
  ReadFlashState(device, &state);
  if (state == kFlashStateConfigured) return true;
  ResetRow(rows, slot, platform::GbkText());
  return false;
}

}  // namespace

const platform::GbkText& HeldElsewhereText() { return QM_GBK("设备被其他工作站占用"); }

void DetectDevices(SlotRows& rows) {
  EnumerateDevices();
  // Rows without a disk: the disks another station holds, then empty rows.
  const std::vector<std::string> held = HeldElsewhere();
  std::size_t next_held = 0;
  for (int k = 0; k < kSlotCount; ++k) {
    if (RowOfRun(k)) continue;
    if (SlotWithoutWorker(k)) {
      // A slot without a worker can never run: its row keeps the failure text, without buttons.
      if (rows.Row(k).start_enabled || rows.Row(k).info_enabled) rows.EnableButtons(k, false);
      rows.Offer(k, std::nullopt);
      continue;
    }
    if (TableEntry(k) != nullptr && !HeldByOtherRun(TableEntry(k), k)) continue;
    if (next_held < held.size()) {
      ShowRow(rows, k, HeldElsewhereText(), platform::GbkText(held[next_held++]), false);
      rows.Offer(k, std::nullopt);
      SlotRecords[k].ForgetRun();
    } else {
      ResetRow(rows, k, platform::GbkText());
    }
  }
  // Disks new to their rows (and disks an earlier detection could not offer), in row order, each
  // judged on its own: a disk that fails its check shows why on its row and is looked at again
  // by the next detection. Rows whose disk is already shown keep their text, buttons and record.
  for (int k = 0; k < kSlotCount; ++k) {
    if (RowOfRun(k) || SlotWithoutWorker(k) || EntryOffered(k)) continue;
    ::DeviceHandle device = TableEntry(k);
    if (device == nullptr || HeldByOtherRun(device, k)) continue;
    ResetRow(rows, k, platform::GbkText());
    if (!CheckFlash(rows, k, device)) continue;
    rows.SetText(k, QM_GBK("准备就绪"));
    RefreshSlot(rows, k);
  }
}

void RefreshSlot(SlotRows& rows, int slot) {
  if (slot < 0 || slot >= kSlotCount || RowOfRun(slot)) return;
  ::DeviceHandle device = TableEntry(slot);
  if (device == nullptr) return;
  SlotRecord& record = SlotRecords[slot];
  record.ForgetRun();
  std::uint8_t info[KESTREL_DEVICE_INFO_SIZE] = {};
  ::GetDeviceInfo(device, info);
  record.FlashCount.store(ReadLe32(info + KESTREL_INFO_FLASH_COUNT));
  record.BlocksPerFlash.store(ReadLe32(info + KESTREL_INFO_BLOCKS_PER_CHIP));
  record.BlockSectors.store(ReadLe32(info + KESTREL_INFO_BLOCK_SECTORS));
  std::int32_t type = 0;
  std::int32_t extra = 0;
  ::GetFlasType(device, &type, &extra);
  record.FlashType.store(type);
  record.FlashTypeExtra.store(extra);
  std::int32_t zone_blocks = 0;
  std::int32_t usable_blocks = 0;
  ReadBlockStats(device, &zone_blocks, &usable_blocks);
  record.ZoneBlocks.store(zone_blocks);
  record.UsableBlocks.store(usable_blocks);
  const std::int64_t total =
      static_cast<std::int64_t>(record.FlashCount.load()) * record.BlocksPerFlash.load();
  record.BadBlockCount.store(static_cast<std::int32_t>(total - usable_blocks));

  const CapacityClassId id = CapacityClass(type, total, record.BlockSectors.load());
  rows.SetText(slot, FormatGbk(QM_GBK("闪存数量:%d片  "), record.FlashCount.load()) +
                         CapacitySlotText(id, type, record.BlockSectors.load()));
  rows.EnableButtons(slot, true);
  const std::string name = DeviceName(device);
  rows.Offer(slot, name);
  rows.SetCaption(slot, name.empty() ? SlotRows::NoDiskCaption() : platform::GbkText(name));
  MarkEntryOffered(slot, true);
}

bool MayStart(const SlotRows& rows, int slot) {
  if (slot < 0 || slot >= kSlotCount || RowOfRun(slot) || SlotWithoutWorker(slot)) return false;
  const std::optional<std::string>& offered = rows.Row(slot).offered_disk;
  if (!offered) return false;
  ::DeviceHandle device = TableEntry(slot);
  return device != nullptr && DeviceName(device) == *offered && !HeldByOtherRun(device, slot);
}

}  // namespace engine
