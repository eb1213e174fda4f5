// The slot model shared by the whole station.
//
// The station works on up to sixteen disks at once; disk k occupies slot k, which is bound to
// device table entry k, SlotRecords[k], row k of the window and worker thread k. A disk keeps
// its slot while it stays plugged (the device table binds entries to disks, not positions). The records
// table has one record per possible device (30, the device table's capacity); records 0 to 15
// belong to the slots.
//
// Who writes what: detection (window thread) fills the geometry fields of slots that have no
// running worker; worker k and its stages fill the run fields of record k; the information
// dialog only reads. The numeric fields are atomics so that a dialog opened during a run reads
// them without a data race.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "engine/flash_map.h"
#include "platform/gbk_text.h"

namespace engine {

// Slots the station runs (rows of the window, workers).
inline constexpr int kSlotCount = 16;
// Records of the slot table: the capacity of the device table.
inline constexpr int kSlotRecordCount = 30;

struct SlotRecord {
  std::atomic<std::int32_t> FlashCount{0};      // flash chips behind the controller
  std::atomic<std::int32_t> BlocksPerFlash{0};  // erase blocks per chip
  std::atomic<std::int32_t> UsableBlocks{0};    // block statistics, second value: usable blocks
  std::atomic<std::int32_t> BlockSectors{0};    // erase-block size in 512-byte sectors
  std::atomic<std::int32_t> ZoneBlocks{0};      // block statistics, first value: blocks per zone
  std::atomic<std::int64_t> StartTime{0};       // calendar time (seconds) the run began
  std::atomic<std::int64_t> EndTime{0};         // calendar time (seconds) the run ended
  std::atomic<std::int64_t> Elapsed{0};         // EndTime - StartTime; 0 while running
  // The run's bad-block map: FlashCount x BlocksPerFlash entries (as the record held them when
  // the run began), chip i block b at i x BlocksPerFlash + b. Owned by the worker for its run;
  // only worker k and its stages touch it.
  std::unique_ptr<std::int32_t[]> BadBlockMap;
  std::size_t BadBlockMapEntries = 0;           // entries of BadBlockMap (0 when released)
  // Blocks of the run that read back with bit errors within the ECC limit (worker k only).
  FlashMap WeakSeen;
  std::atomic<std::int32_t> FlashType{0};       // type code of GetFlasType
  std::atomic<std::int32_t> FlashTypeExtra{0};  // second value of GetFlasType, kept as is
  std::atomic<std::int32_t> BadBlockCount{0};   // bad blocks of this disk
  platform::GbkText InfoText;                   // 16 characters read back after formatting
  // What the last run found of the raw blocks, kept when it releases its map (null until a run
  // erased or scanned the disk); and where its factory programming put the IIR block's main
  // copy, the backup copies and the patch block (chip 0 block numbers, -1: none).
  // (Under a lock of its own rather than std::atomic<std::shared_ptr>: libstdc++ guards that
  // with a lock bit ThreadSanitizer cannot see.)
  std::shared_ptr<const FlashMap> KeptFlashMap() const;
  void KeepFlashMap(std::shared_ptr<const FlashMap> map);
  std::atomic<std::int32_t> IirBlock{-1};
  std::atomic<std::int32_t> BackupABlock{-1};
  std::atomic<std::int32_t> BackupBBlock{-1};
  std::atomic<std::int32_t> PatchBlock{-1};
  // The 16 serial bytes this run's last IIR build wrote (empty until a build drew one).
  std::string IirSerial;

  // Sets map entry (chip, block) when it lies inside the map; the entry index uses the
  // record's BlocksPerFlash, as every stage's map indexing does.
  void SetMapEntry(std::int32_t chip, std::int32_t block, std::int32_t value);
  // Notes that (chip, block) read back with bit errors the ECC limit allows.
  void MarkWeak(std::int32_t chip, std::int32_t block);
  // The map entry, or -1 when outside the map or no map is allocated.
  std::int32_t MapEntry(std::int32_t chip, std::int32_t block) const;
  // Allocates a map of FlashCount x BlocksPerFlash entries (all 0); an empty map when the
  // product is not positive. A new run forgets the last run's kept map and block places.
  void AllocateMap();
  // Forgets what the last run left (times, kept map, block places, texts read back): the record
  // then belongs to another disk, or to none. Window thread, while the slot has no run.
  void ForgetRun();
  // Releases the map; kKeep first keeps what it holds as KeptFlashMap (a run that erased, and
  // perhaps scanned, every block).
  enum class MapFate { kForget, kKeep };
  void ReleaseMap(MapFate fate = MapFate::kForget);

 private:
  mutable std::mutex kept_map_mutex_;
  std::shared_ptr<const FlashMap> kept_map_;
};

// The process-wide tables.
inline SlotRecord SlotRecords[kSlotRecordCount];
// 1 from the moment worker k starts its run until it finishes.
inline std::atomic<std::int32_t> SlotBusy[kSlotCount];
// 1 while a worker thread exists for slot k (suspended or running); the worker's last act
// sets it to 0, which tells the window to create a new one.
inline std::atomic<std::int32_t> WorkerCreated[kSlotCount];
// 1 when the thread of slot k's worker could not be created: the slot counts as having a
// worker, resuming it does nothing, and its row keeps the failure text until the program ends.
inline std::atomic<std::int32_t> WorkerFailed[kSlotCount];
// Disks produced: the stored day count plus every disk that passed the format stage.
inline std::atomic<std::int32_t> ProductionCount{0};
// Adds one disk to ProductionCount, atomically; at the largest 32-bit value the count stays
// there instead of wrapping to a negative figure.
void CountProducedDisk();

// The one mutual-exclusion lock: the format stages of all slots run one after another.
std::mutex& FormatMutex();

// True when every slot has its worker (WorkerCreated 1) and none is busy.
bool AllSlotsReady();
// True while any slot is busy.
bool AnySlotBusy();

}  // namespace engine
