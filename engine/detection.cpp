#include "engine/detection.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>
#include <utility>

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

// The device half's lock: one enumeration and one look at the disks at a time.
std::mutex& ExamineMutex() {
  static std::mutex mutex;
  return mutex;
}

// Checks the flash of `device` and gives its controller the descriptor it needs.
DiskLook::Verdict CheckFlash(::DeviceHandle device) {
  FlashId id{};
  ReadFlashId(device, id.data());
  if (id == kConfiguredFlashReply) return DiskLook::Verdict::kOffered;
  const std::optional<FlashMatch> match = MatchFlashDescriptor(id);
  SetFlashDescriptorPending(match ? std::optional(match->descriptor) : std::nullopt);
  if (!match) return DiskLook::Verdict::kNoFlash;
  std::array<std::uint8_t, kFlashRecordSize> record{};
  std::copy(match->descriptor.begin(), match->descriptor.end(), record.begin());
  WriteFlashRecord(device, record.data());
  AllowRemoval(device);
  VendorF507(device);
  std::uint8_t state = 0;
  ReadFlashState(device, &state);
  return state == kFlashStateConfigured ? DiskLook::Verdict::kOffered : DiskLook::Verdict::kRefused;
}

// Reads the geometry of `device` into `look`.
void ReadGeometry(::DeviceHandle device, DiskLook& look) {
  std::uint8_t info[KESTREL_DEVICE_INFO_SIZE] = {};
  ::GetDeviceInfo(device, info);
  look.flash_count = static_cast<std::int32_t>(ReadLe32(info + KESTREL_INFO_FLASH_COUNT));
  look.blocks_per_flash = static_cast<std::int32_t>(ReadLe32(info + KESTREL_INFO_BLOCKS_PER_CHIP));
  look.block_sectors = static_cast<std::int32_t>(ReadLe32(info + KESTREL_INFO_BLOCK_SECTORS));
  ::GetFlasType(device, &look.flash_type, &look.flash_type_extra);
  ReadBlockStats(device, &look.zone_blocks, &look.usable_blocks);
  look.name = DeviceName(device);
}

DetectionOutcome ExamineLocked() {
  EnumerateDevices();
  // Disks new to their rows (and disks an earlier detection could not offer), in row order,
  // each judged on its own: a disk that fails its check is looked at again by the next
  // detection. Rows whose disk is already shown, and rows of runs, get no command.
  DetectionOutcome outcome;
  for (int k = 0; k < kSlotCount; ++k) {
    if (RowOfRun(k) || SlotWithoutWorker(k) || EntryOffered(k)) continue;
    ::DeviceHandle device = TableEntry(k);
    if (device == nullptr || HeldByOtherRun(device, k)) continue;
    DiskLook look;
    look.slot = k;
    look.disk = EntryDisk(k);
    look.verdict = CheckFlash(device);
    if (look.verdict == DiskLook::Verdict::kOffered) ReadGeometry(device, look);
    outcome.looks.push_back(std::move(look));
  }
  return outcome;
}

// Shows the disk of `look` on its row: its geometry in the slot record (forgetting the
// record's last run), chip count and capacity, buttons, the disk's name.
void ShowGeometry(SlotRows& rows, const DiskLook& look) {
  const int slot = look.slot;
  SlotRecord& record = SlotRecords[slot];
  record.ForgetRun();
  record.FlashCount.store(look.flash_count);
  record.BlocksPerFlash.store(look.blocks_per_flash);
  record.BlockSectors.store(look.block_sectors);
  record.FlashType.store(look.flash_type);
  record.FlashTypeExtra.store(look.flash_type_extra);
  record.ZoneBlocks.store(look.zone_blocks);
  record.UsableBlocks.store(look.usable_blocks);
  const std::int64_t total = static_cast<std::int64_t>(look.flash_count) * look.blocks_per_flash;
  record.BadBlockCount.store(static_cast<std::int32_t>(total - look.usable_blocks));

  const CapacityClassId id = CapacityClass(look.flash_type, total, look.block_sectors);
  rows.SetText(slot, FormatGbk(QM_GBK("闪存数量:%d片  "), look.flash_count) +
                         CapacitySlotText(id, look.flash_type, look.block_sectors));
  rows.EnableButtons(slot, true);
  rows.Offer(slot, look.name);
  rows.SetCaption(slot, look.name.empty() ? SlotRows::NoDiskCaption() : platform::GbkText(look.name));
}

}  // namespace

const platform::GbkText& HeldElsewhereText() { return QM_GBK("设备被其他工作站占用"); }

DetectionOutcome ExamineDevices() {
  std::lock_guard lock(ExamineMutex());
  return ExamineLocked();
}

void ShowDetection(SlotRows& rows, const DetectionOutcome& outcome) {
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
  // The disks looked at. A look whose disk has left its entry since (pulled, or replaced) is
  // dropped: the detection that saw the change shows the entry. So is a look at a row that a
  // run has taken since, or that a later detection has shown already. Rows whose disk is
  // already shown keep their text, buttons and record.
  for (const DiskLook& look : outcome.looks) {
    const int k = look.slot;
    if (k < 0 || k >= kSlotCount || RowOfRun(k) || SlotWithoutWorker(k) || EntryOffered(k)) continue;
    if (EntryDisk(k) != look.disk || HeldByOtherRun(TableEntry(k), k)) continue;
    ResetRow(rows, k, platform::GbkText());
    if (look.verdict == DiskLook::Verdict::kNoFlash) ResetRow(rows, k, QM_GBK("主控检测通过，无FLASH。"));
    if (look.verdict != DiskLook::Verdict::kOffered || !MarkEntryOffered(k, look.disk)) continue;
    rows.SetText(k, QM_GBK("准备就绪"));
    ShowGeometry(rows, look);
  }
}

void DetectDevices(SlotRows& rows) {
  std::lock_guard lock(ExamineMutex());
  ShowDetection(rows, ExamineLocked());
}

bool MayStart(const SlotRows& rows, int slot) {
  if (slot < 0 || slot >= kSlotCount || RowOfRun(slot) || SlotWithoutWorker(slot)) return false;
  const std::optional<std::string>& offered = rows.Row(slot).offered_disk;
  if (!offered || !EntryOffered(slot)) return false;
  ::DeviceHandle device = TableEntry(slot);
  return device != nullptr && DeviceName(device) == *offered && !HeldByOtherRun(device, slot);
}

}  // namespace engine
