// CEraseTask: the erase stage, the first stage of a run unless SCAN_GRADE is 3.
//
// Erases every block of every chip of the slot's disk, shows its progress on the slot's bar
// and fills the run's bad-block map. At SCAN_GRADE 0 (quick scan) it also reads every erased
// block back, counts the blocks that do not come back erased, keeps plane and zone figures and
// finally writes the zone information sector (hidden-area sector 3).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>

#include "engine/block_size.h"
#include "platform/gbk_text.h"

namespace engine {

// Results of Run.
enum EraseResult : std::int32_t {
  kEraseDone = 0,
  kEraseNoDevice = 1,
  kEraseWriteProtected = 2,
  kEraseFailed = 3,
  kEraseDeviceLost = 4,
};

// The stage's two buffers hold one block of at most kMaxBlockSectors sectors.
inline constexpr std::size_t kEraseBufferSize = kMaxBlockBytes;
// The zone table: four zones of 1024 blocks per chip, 512 entries.
inline constexpr int kZonesPerChipInTable = 4;
inline constexpr std::int32_t kEraseZoneBlocks = 1024;
inline constexpr std::size_t kZoneTableEntries = 512;
inline constexpr int kPlaneCount = 4;
// The zone information sector: hidden-area sector 3.
inline constexpr std::int32_t kZoneSectorNumber = 3;
inline constexpr std::size_t kSectorSize = 512;
// Pause after the block loop, before the result is reported.
inline constexpr std::chrono::milliseconds kEraseSettleTime{1000};

using ZoneTable = std::array<std::uint16_t, kZoneTableEntries>;
using ZoneSector = std::array<std::uint8_t, kSectorSize>;

// Progress percentage of block n of t: (100 n + 200) / t in integer division (above 100 on
// disks of 100 blocks or fewer).
std::int32_t ErasePercent(std::int64_t n, std::int64_t total);
// Bar position after block n of t: (n + 1) x 100 / t, truncated.
std::int32_t ErasePosition(std::int64_t n, std::int64_t total);
// The zone information sector: the low bytes of entries chip x 4 + 0 .. chip x 4 +
// zones_per_flash - 1 of chips 0 and 1 from byte 0 on; then byte 0 + 1 for flash type 3, + 2
// otherwise, and byte 1 + 1 (8-bit additions).
ZoneSector BuildZoneSector(const ZoneTable& zones, std::int32_t zones_per_flash,
                           std::int32_t flash_type);
// Zone entries per chip that the erase's sector carries: blocks per chip / blocks per zone, a
// quarter of that for flash type 3, as the scan counts its zones; 0 when the device reported no
// zone size; at most what two chips' entries fit in the sector.
std::int32_t EraseZonesPerFlash(std::int32_t blocks_per_flash, std::int32_t zone_blocks,
                                std::int32_t flash_type);

class CEraseTask {
 public:
  CEraseTask() = default;
  virtual ~CEraseTask() = default;
  CEraseTask(const CEraseTask&) = delete;
  CEraseTask& operator=(const CEraseTask&) = delete;

  // Runs the stage for `slot`: 0 done, 1 no device, 2 write-protected, 3 a block failed to
  // erase (or the disk's blocks are larger than the buffers hold, refused before any block is
  // touched), 4 the device stopped answering during the quick-scan check.
  std::int32_t Run(int slot);

  std::int32_t ZonesPerFlash = 0;  // zone entries per chip in the zone information sector
  platform::GbkText DetailText;    // last diagnostic, kept and never shown

  // Figures of the last Run, for whoever looks after it (tests, diagnostics).
  const std::array<std::uint8_t, kPlaneCount>& PlaneFigures() const { return plane_figures_; }
  const ZoneTable& Zones() const { return zone_table_; }
  const ZoneSector& LastZoneSector() const { return zone_sector_; }

  // The settle pause after the block loop (benchmarks compare stations without it).
  void SetSettleTime(std::chrono::milliseconds time) { settle_time_ = time; }

 private:
  // Shows and keeps the erase-failure text of block `block` (counted over all chips);
  // kEraseFailed.
  std::int32_t EraseFailed(int slot, std::int64_t block);
  std::array<std::uint8_t, kPlaneCount> plane_figures_{};
  ZoneTable zone_table_{};
  ZoneSector zone_sector_{};
  std::chrono::milliseconds settle_time_ = kEraseSettleTime;
};

}  // namespace engine
