/*
 * Manages a slot's bad-block map through a run: AllocateMap sizes it, SetMapEntry and MarkWeak
 * fill it, and ReleaseMap can condense it into a read-only FlashMap that outlives the working
 * array. Indexes use the current BlocksPerFlash, so it must not change between allocation and
 * release. The free functions share the format lock, the production count and the slot states
 * between threads.
 */
#include "engine/slot_model.h"

#include <limits>

namespace engine {

void SlotRecord::SetMapEntry(std::int32_t chip, std::int32_t block, std::int32_t value) {
  if (!BadBlockMap || chip < 0 || block < 0) return;
  const std::int64_t index = static_cast<std::int64_t>(chip) * BlocksPerFlash.load() + block;
  if (index < 0 || static_cast<std::uint64_t>(index) >= BadBlockMapEntries) return;
  BadBlockMap[static_cast<std::size_t>(index)] = value;
}

void SlotRecord::MarkWeak(std::int32_t chip, std::int32_t block) {
  // The block is checked here because SetWeak sees only the flat index: with 1024 blocks per chip,
  // chip 0 block 1024 would mark chip 1 block 0.
  if (chip < 0 || block < 0 || block >= WeakSeen.blocks_per_chip()) return;
  WeakSeen.SetWeak(static_cast<std::int64_t>(chip) * WeakSeen.blocks_per_chip() + block);
}

std::int32_t SlotRecord::MapEntry(std::int32_t chip, std::int32_t block) const {
  if (!BadBlockMap || chip < 0 || block < 0) return -1;
  const std::int64_t index = static_cast<std::int64_t>(chip) * BlocksPerFlash.load() + block;
  if (index < 0 || static_cast<std::uint64_t>(index) >= BadBlockMapEntries) return -1;
  return BadBlockMap[static_cast<std::size_t>(index)];
}

void SlotRecord::AllocateMap() {
  const std::int64_t entries =
      static_cast<std::int64_t>(FlashCount.load()) * BlocksPerFlash.load();
  BadBlockMapEntries = entries > 0 ? static_cast<std::size_t>(entries) : 0;
  // Entries start at 0, which is kMapBad, so a block counts as bad until a stage writes another
  // value.
  BadBlockMap = std::make_unique<std::int32_t[]>(BadBlockMapEntries);
  WeakSeen = FlashMap(FlashCount.load(), BlocksPerFlash.load());
  KeepFlashMap(nullptr);
  for (auto* place : {&IirBlock, &BackupABlock, &BackupBBlock, &PatchBlock}) place->store(-1);
}

void SlotRecord::ForgetRun() {
  for (auto* time : {&StartTime, &EndTime, &Elapsed}) time->store(0);
  KeepFlashMap(nullptr);
  for (auto* place : {&IirBlock, &BackupABlock, &BackupBBlock, &PatchBlock}) place->store(-1);
  InfoText = platform::GbkText();
  IirSerial.clear();
}

void SlotRecord::ReleaseMap(MapFate fate) {
  if (BadBlockMap && fate == MapFate::kKeep) {
    KeepFlashMap(std::make_shared<const FlashMap>(FlashMap::FromEntries(
        FlashCount.load(), BlocksPerFlash.load(), BadBlockMap.get(), BadBlockMapEntries,
        WeakSeen)));
  }
  BadBlockMap.reset();
  WeakSeen = FlashMap();
  BadBlockMapEntries = 0;
}

std::shared_ptr<const FlashMap> SlotRecord::KeptFlashMap() const {
  // The lock covers only the pointer copy; the caller's shared_ptr keeps its map alive when a new
  // run replaces the kept one.
  std::lock_guard lock(kept_map_mutex_);
  return kept_map_;
}

void SlotRecord::KeepFlashMap(std::shared_ptr<const FlashMap> map) {
  std::lock_guard lock(kept_map_mutex_);
  kept_map_ = std::move(map);
}

std::mutex& FormatMutex() {
  static std::mutex mutex;
  return mutex;
}

void CountProducedDisk() {
  std::int32_t count = ProductionCount.load();
  // A failed exchange reloads count, so the limit is tested again before each retry.
  while (count < std::numeric_limits<std::int32_t>::max() &&
         !ProductionCount.compare_exchange_weak(count, count + 1)) {
  }
}

bool AllSlotsReady() {
  for (int k = 0; k < kSlotCount; ++k) {
    if (WorkerCreated[k].load() != 1 || SlotBusy[k].load() != 0) return false;
  }
  return true;
}

bool AnySlotBusy() {
  for (int k = 0; k < kSlotCount; ++k) {
    if (SlotBusy[k].load() != 0) return true;
  }
  return false;
}

}  // namespace engine
