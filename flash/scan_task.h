// CScanTask: the bad-block scan, the second stage of a run at scan grades other than 0 and 3.
//
// Tests every erase block of every chip with the patterns of its grade (grade 1: random words
// and their complement; grade 2: 0xAA, 0x55, random words, complement), judges each block
// against EccLimit, counts bad blocks into the slot's BadBlockCount and per-zone figures, and
// leaves every block that passed erased. Flash type 3 has a variant of its own (tabled in the
// block loop). With KX_FACT_OPERATE 1 it ends by writing the zone information sector and the
// IIR block itself (PublishScan), the main copy into the first good block it found.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/erase_task.h"
#include "kestrel/kestrel.h"
#include "platform/gbk_text.h"

namespace flash {

// Buffer sizes: one block of at most 512 sectors, and the random pattern's words.
inline constexpr std::size_t kScanBufferSize = engine::kMaxBlockBytes;
inline constexpr std::size_t kPatternWords = 131072;
// Blocks per zone until the device says otherwise, and when it answers 0.
inline constexpr std::uint32_t kDefaultZoneBlocks = 512;
// Entries of the zone table per chip, and their saturation.
inline constexpr int kZonesPerChip = 4;
inline constexpr std::uint16_t kZoneFigureMax = 255;
inline constexpr int kPlaneCount = 4;
inline constexpr std::int32_t kPlaneGroupBlocks = 1024;
// The first good block takes the scan's IIR main copy only up to this block.
inline constexpr std::int32_t kLastIirBlock = 128;
inline constexpr std::chrono::milliseconds kScanSettleTime{1000};
inline constexpr std::int32_t kScanGradeLow = 1;
inline constexpr std::int32_t kScanGradeFull = 2;

// Results of TestBlock.
inline constexpr std::int32_t kBlockGood = 0;
inline constexpr std::int32_t kBlockBad = 1;
inline constexpr std::int32_t kDeviceGone = -1;

// Zones per chip: blocks / zone blocks (unsigned), a quarter of that for flash type 3.
std::uint32_t ScanZonesPerFlash(std::uint32_t blocks_per_flash, std::uint32_t zone_blocks,
                                std::uint32_t flash_type);
// Percentage shown for running block n of total: (n + 1) x 100 / total.
double ScanPercent(std::int64_t n, std::int64_t total);
// Bar position for running block n of total: (n + 2) x 100 / total, truncated.
std::int32_t ScanPosition(std::int64_t n, std::int64_t total);

class CScanTask {
 public:
  CScanTask();
  virtual ~CScanTask();
  CScanTask(const CScanTask&) = delete;
  CScanTask& operator=(const CScanTask&) = delete;

  // The stage: true on success.
  bool Run(int slot);
  // The block loop: 1 when every block was handled, 0 when the device stopped answering or an
  // erase failed.
  std::int32_t ScanFlash();
  // One pattern test of (chip, block) with WriteBuffer: 0 good, 1 bad, -1 the device is gone.
  std::int32_t TestBlock(std::int32_t chip, std::int32_t block);
  // Zone sector and IIR block, twice, each followed by E9 02.
  bool PublishScan();
  // One build and write of the IIR block with the scan's results.
  bool ProgramIirInScan(int slot);

  // The settle pause before the result (benchmarks and tests shorten it).
  void SetSettleTime(std::chrono::milliseconds t) { settle_time_ = t; }
  // The settings file VID and PID are read from afresh (the station's own by default).
  void SetProfilePath(std::string path) { profile_path_ = std::move(path); }

  // Results a run leaves for whoever looks after it.
  bool FirstGoodFound = false;
  std::int32_t FirstGoodBlock = -1;  // block within its chip of the first block to pass a test
  platform::GbkText DetailText;      // last diagnostic, never shown
  std::uint32_t ZoneBlocks = kDefaultZoneBlocks;
  std::int32_t UsableBlocks = 0;
  std::int32_t ZonesPerFlash = 0;
  std::uint32_t FlashType = 0;
  std::int32_t FlashCount = 0;
  std::int32_t BlocksPerFlash = 0;
  std::int32_t EccCount = 0;
  const engine::ZoneTable& Zones() const { return zone_table_; }
  const std::array<std::uint8_t, kPlaneCount>& PlaneFigures() const { return plane_figures_; }
  const engine::ZoneSector& LastZoneSector() const { return zone_sector_; }
  const std::uint8_t* WriteBuffer() const { return write_buffer_.get(); }

 private:
  void GeneratePatterns();
  void MarkBad(std::int32_t chip, std::int32_t block, std::int64_t n);
  void RecordBadBlockDiagnostic(std::int32_t chip, std::int32_t block);
  std::int32_t BlockBytes() const;

  int slot_ = 0;
  std::unique_ptr<std::uint8_t[]> write_buffer_;
  std::unique_ptr<std::uint8_t[]> read_buffer_;
  std::unique_ptr<std::int16_t[]> random_pattern_;
  std::unique_ptr<std::uint16_t[]> complement_pattern_;
  std::array<std::uint8_t, KESTREL_DEVICE_INFO_SIZE> device_info_{};
  std::int32_t write_ok_ = 0;
  std::int32_t read_ok_ = 0;
  std::int32_t device_ready_ = 0;
  engine::ZoneTable zone_table_{};
  engine::ZoneSector zone_sector_{};
  std::array<std::uint8_t, kPlaneCount> plane_figures_{};
  std::chrono::milliseconds settle_time_ = kScanSettleTime;
  std::string profile_path_;
};

}  // namespace flash
