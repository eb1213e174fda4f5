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


bool SlotRunning(int slot) { return slot < kSlotCount && SlotBusy[slot].load() != 0; }
bool SlotWithoutWorker(int slot) { return slot < kSlotCount && WorkerFailed[slot].load() != 0; }

// A row detection may rewrite: its slot has no run and a worker, and its device is not a disk
// another running slot holds.
bool RowFree(int slot) {
  return !SlotRunning(slot) && !SlotWithoutWorker(slot) &&
         !HeldByOtherRun(TableEntry(slot), slot);
}

// A row as detection leaves a slot it does not offer for production: no buttons, the caption
// "...", and `text`.
void ResetRow(SlotRows& rows, int slot, const platform::GbkText& text) {
  rows.Offer(slot, std::nullopt);
  rows.EnableButtons(slot, false);
  rows.SetText(slot, text);
  rows.SetCaption(slot, SlotRows::NoDiskCaption());
}

// Detection stops at a refused disk; the rows after it that an earlier refresh showed were
// never checked, so their disks are not offered either (their text stays).
void WithdrawUnchecked(SlotRows& rows, int from, std::int32_t n) {
  for (int j = from; j < n; ++j) {
    if (!RowFree(j)) continue;
    rows.Offer(j, std::nullopt);
    rows.EnableStart(j, false);
  }
}

}  // namespace

const platform::GbkText& HeldElsewhereText() { return QM_GBK("设备被其他工作站占用"); }

void DetectDevices(SlotRows& rows) {
  for (int k = 0; k < kSlotCount; ++k) {
    if (SlotRunning(k)) continue;
    // A slot without a worker can never run: its row keeps the failure text, without buttons.
    if (SlotWithoutWorker(k)) {
      rows.Offer(k, std::nullopt);
      rows.EnableButtons(k, false);
    } else {
      ResetRow(rows, k, platform::GbkText());
    }
  }
  const std::int32_t n = std::min<std::int32_t>(EnumerateDevices(), kSlotCount);
  const std::vector<std::string> held = HeldElsewhere();
  for (std::size_t i = 0; i < held.size() && n + static_cast<std::int32_t>(i) < kSlotCount; ++i) {
    const int row = n + static_cast<int>(i);
    if (SlotRunning(row)) continue;
    rows.SetText(row, HeldElsewhereText());
    rows.SetCaption(row, platform::GbkText(held[i]));
  }
  for (int j = 0; j < n; ++j) {
    if (!RowFree(j)) continue;
    ::DeviceHandle device = TableEntry(j);
    FlashId id{};
    ReadFlashId(device, id.data());
    if (id != kConfiguredFlashReply) {
      const std::optional<FlashMatch> match = MatchFlashDescriptor(id);
      SetFlashDescriptorPending(match ? std::optional(match->descriptor) : std::nullopt);
      // A refresh after an earlier disk showed this one too; a disk that fails here is not
      // offered for production.
      if (!match) {
        ResetRow(rows, j, QM_GBK("主控检测通过，无FLASH。"));
        WithdrawUnchecked(rows, j + 1, n);
        return;
      }
      std::array<std::uint8_t, kFlashRecordSize> record{};
      std::copy(match->descriptor.begin(), match->descriptor.end(), record.begin());
      WriteFlashRecord(device, record.data());
      AllowRemoval(device);
      VendorF507(device);
      std::uint8_t state = 0;
      ReadFlashState(device, &state);
      if (state != kFlashStateConfigured) {
        ResetRow(rows, j, platform::GbkText());
        WithdrawUnchecked(rows, j + 1, n);
        return;
      }
    }
    rows.SetText(j, QM_GBK("准备就绪"));
    RefreshSlots(rows, n);
  }
}

void RefreshSlots(SlotRows& rows, std::int32_t device_count) {
  const std::int32_t n = std::clamp<std::int32_t>(device_count, 0, kSlotCount);
  for (int i = 0; i < n; ++i) {
    if (!RowFree(i)) continue;
    ::DeviceHandle device = TableEntry(i);
    SlotRecord& record = SlotRecords[i];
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
    rows.SetText(i, FormatGbk(QM_GBK("闪存数量:%d片  "), record.FlashCount.load()) +
                        CapacitySlotText(id, type, record.BlockSectors.load()));
    rows.EnableButtons(i, true);
    const std::string name = DeviceName(device);
    rows.Offer(i, name);
    rows.SetCaption(i, name.empty() ? SlotRows::NoDiskCaption() : platform::GbkText(name));
  }
  for (int k = n; k < kSlotCount; ++k) {
    if (SlotRunning(k)) continue;
    rows.Offer(k, std::nullopt);
    rows.EnableButtons(k, false);
  }
}

bool MayStart(const SlotRows& rows, int slot) {
  if (slot < 0 || slot >= kSlotCount || SlotRunning(slot) || SlotWithoutWorker(slot)) return false;
  const std::optional<std::string>& offered = rows.Row(slot).offered_disk;
  if (!offered) return false;
  ::DeviceHandle device = TableEntry(slot);
  return device != nullptr && DeviceName(device) == *offered && !HeldByOtherRun(device, slot);
}

}  // namespace engine
