// What one simulated disk is: identifier, geometry, flash identification, flash type, faults
// and timing. Stored as a text file of KEY=VALUE lines in the disk's folder; written once when
// the disk is plugged and never changed afterwards (the changing state lives in CSimState).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrel/command_blocks.h"

namespace kestrel::sim {

// Limits of a simulated disk.
inline constexpr std::uint32_t kMaxChips = 8;
inline constexpr std::uint32_t kMaxBlocksPerChip = 1u << 20;
inline constexpr std::uint32_t kMinBlockSectors = 4;
inline constexpr std::uint32_t kMaxBlockSectors = 1024;
inline constexpr std::uint64_t kMaxTotalSectors = 0xFFFFFFFFull;  // READ(10) addresses 32 bits
inline constexpr std::uint32_t kBitsPerSector = 512 * 8;
// Bits per 512-byte sector that a block with stuck bits has stuck (half at 0, half at 1).
inline constexpr std::uint32_t kStuckBitsPerSector = 64;

// The supported firmware identifier, the default of a new disk.
inline constexpr std::string_view kDefaultFirmwareId = kSupportedFirmwareId;
inline constexpr std::uint32_t kDefaultFlashType = 1;

// A raw block address.
struct BlockAddress {
  std::uint32_t chip = 0;
  std::uint32_t block = 0;
  friend bool operator==(const BlockAddress&, const BlockAddress&) = default;
};

// A block that flips `bits` bits of every 512-byte sector on every raw read.
struct WeakBlock {
  BlockAddress where;
  std::uint32_t bits = 0;
  friend bool operator==(const WeakBlock&, const WeakBlock&) = default;
};

// Device-time figures (used when `timing` is on).
struct TimingFigures {
  std::uint32_t erase_us = 2000;    // one block erase
  std::uint32_t program_us = 200;   // one page program
  std::uint32_t read_us = 25;       // one page read into the controller
  std::uint32_t rate_kbs = 35000;   // transfer rate over the bus, in 1000 bytes per second
  std::uint32_t page_bytes = 2048;  // flash page size
  friend bool operator==(const TimingFigures&, const TimingFigures&) = default;
};

// Logical sectors of the disk area whose writes report success and change nothing.
struct DroppedWrites {
  std::uint64_t from = 0;
  std::uint64_t count = 0;
  bool Contains(std::uint64_t sector) const { return sector >= from && sector - from < count; }
  friend bool operator==(const DroppedWrites&, const DroppedWrites&) = default;
};

// Bus numbers: 0 is a bus of the disk's own; disks given one number from 1 share that bus.
inline constexpr std::uint32_t kOwnBus = 0;
inline constexpr std::uint32_t kMaxBus = 64;

struct DiskDescription {
  std::uint32_t number = 0;  // from the disk's folder name, not stored in the text
  std::string ident{kDefaultFirmwareId};  // at most 24 characters, printable ASCII
  std::uint32_t chips = 1;
  std::uint32_t blocks = 1024;         // per chip
  std::uint32_t block_sectors = 256;
  std::uint32_t flash_type = kDefaultFlashType;
  // The chips' identification; absent: the controller already knows its flash.
  std::optional<std::array<std::uint8_t, 8>> flash_id;
  std::uint32_t zone_blocks = 1024;
  std::vector<BlockAddress> bad;         // stuck bits
  std::vector<WeakBlock> weak;           // bits flipped on every read
  std::vector<BlockAddress> erase_fail;  // erase always fails
  bool write_protect = false;            // switch position when plugged
  std::optional<std::uint64_t> fail_after;  // stops answering after this many commands
  bool refuse_descriptor = false;
  bool unreadable_iir = false;  // every IIR read answers a medium error (writes still work)
  // A controller that presents more than it holds: logical sectors of the disk area at and
  // above this many alias to the sector modulo it.
  std::optional<std::uint64_t> wrap_at;
  std::optional<DroppedWrites> drop_writes;
  // A controller with a write cache of this many bytes in front of its flash: reads of the
  // disk area's sectors among the last bytes written are answered from the cache, whatever the
  // flash behind kept of them (the flash takes every write, as it wraps or drops it). The
  // cache lives in the controller's memory and is empty after every plugging.
  std::optional<std::uint64_t> write_cache;
  bool timing = false;
  TimingFigures figures;
  std::uint32_t bus = kOwnBus;  // the host bus the disk is plugged into

  friend bool operator==(const DiskDescription&, const DiskDescription&) = default;

  std::string Name() const;  // "sim<number>"
  std::uint64_t TotalBlocks() const { return std::uint64_t{chips} * blocks; }
  std::uint32_t BlockBytes() const { return block_sectors * 512; }
  std::uint64_t TotalSectors() const { return TotalBlocks() * block_sectors; }
  // Blocks not known bad to the controller: all but the stuck and erase-failing ones.
  std::uint32_t UsableBlocks() const;
  bool IsBad(BlockAddress a) const;
  bool FailsErase(BlockAddress a) const;
  // Bits flipped per sector on reads of the block, 0 for a sound block.
  std::uint32_t WeakBits(BlockAddress a) const;

  // Empty when the description is consistent, else what is wrong (one line).
  std::string Check() const;
};

// The text form, one KEY=VALUE per line.
std::string FormatDescription(const DiskDescription& d);
// Parses the text form; no value (and `error` set) when it is damaged or inconsistent.
std::optional<DiskDescription> ParseDescription(std::string_view text, std::string& error);

// Parsers of the option values, shared by the file form and kestrel-sim. Each returns false
// with `error` set when the text is malformed.
bool ParseNumber(std::string_view text, std::uint64_t max, std::uint64_t& out);
bool ParseFlashId(std::string_view text, std::array<std::uint8_t, 8>& out);
bool ParseBlockList(std::string_view text, std::vector<BlockAddress>& out, std::string& error);
bool ParseWeakList(std::string_view text, std::vector<WeakBlock>& out, std::string& error);
// FROM:COUNT, COUNT at least 1.
bool ParseDroppedWrites(std::string_view text, DroppedWrites& out, std::string& error);
std::string FormatDroppedWrites(const DroppedWrites& drop);
std::string FormatBlockList(const std::vector<BlockAddress>& list);
std::string FormatWeakList(const std::vector<WeakBlock>& list);
std::string FormatFlashId(const std::array<std::uint8_t, 8>& id);

}  // namespace kestrel::sim
