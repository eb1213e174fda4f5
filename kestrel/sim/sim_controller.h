// The firmware model of a simulated QM7140 controller: decodes the command blocks of
// command_blocks.h and answers them from the disk's NAND model and areas.
//
// - The IIR block is the lowest block of chip 0 among blocks 0 to 255 whose first four bytes
//   hold the signature 55 AA 55 AA. Hidden sector 0 presents its first 512 bytes; F6 06 and
//   F6 07 move its first 1536 (a write reprograms the whole block: read, erase, program).
// - Modes 3 and 254 address the disk area, sized by the IIR table's data-area blocks (dword 87)
//   times the block size, or by the usable blocks while there is no IIR block; mode 5 the
//   CD-ROM area (dword 95), mode 1 the LCD area (dword 79).
// - A controller that does not know its flash answers F5 05 with its chips' identification;
//   after a parameter record (F5 06) and F5 07 it answers F5 08 with 2 and F5 05 with
//   01 02 .. 08.
// - Faults: stuck bits, weak blocks, blocks that fail to erase, the write-protect switch, a
//   device that stops answering after a number of commands, a controller that refuses the
//   parameter record, a disk area that wraps at a sector count (sectors at and above it alias
//   to the sector modulo it), one that drops the writes of a sector range (they report
//   success and change nothing) and a write cache that answers reads of the disk area's last
//   written sectors whatever the flash kept of them. An unplugged or stopped device answers nothing at all.
//
// One controller object per disk and process, shared by every handle to the disk; commands
// are serialised by its lock.
#pragma once

#include <chrono>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "kestrel/command_blocks.h"
#include "kestrel/command_codec.h"
#include "kestrel/sim/device_clock.h"
#include "kestrel/sim/disk_description.h"
#include "kestrel/sim/nand_flash.h"
#include "kestrel/sim/sector_file.h"
#include "kestrel/sim/sim_state.h"
#include "kestrel/sim/write_cache.h"

namespace kestrel::sim {

// A disk's folder is named kDiskFolderPrefix and its number (from 1); its plug marker, which
// exists while the disk is plugged, kPlugMarkerPrefix and the number.
inline constexpr const char* kDiskFolderPrefix = "disk-";
inline constexpr const char* kPlugMarkerPrefix = "plugged-";
// The number of a disk folder from its name; false when the name is not one.
bool DiskNumberOf(const std::filesystem::path& disk_dir, std::uint32_t& number);

// File names inside a disk's folder.
inline constexpr const char* kDescriptionFile = "description";
inline constexpr const char* kStateFile = "state";
inline constexpr const char* kFlashFile = "flash";
inline constexpr const char* kHiddenFile = "hidden";
inline constexpr const char* kDiskFile = "disk";
inline constexpr const char* kCdRomFile = "cdrom";
inline constexpr const char* kLcdFile = "lcd";

// The IIR block is looked for among blocks 0 .. kIirSearchBlocks - 1 of chip 0; the hidden
// area spans as many blocks.
inline constexpr std::uint32_t kIirSearchBlocks = 256;
inline constexpr std::uint8_t kIirSignature[4] = {0x55, 0xAA, 0x55, 0xAA};
// Offsets of the IIR table's area sizes (in blocks, little-endian 32-bit).
inline constexpr std::size_t kIirLcdBlocks = 79;
inline constexpr std::size_t kIirDataBlocks = 87;
inline constexpr std::size_t kIirCdRomBlocks = 95;

// Sizes of a disk's areas in sectors (for creating the files).
std::uint64_t HiddenAreaSectors(const DiskDescription& d);

// The sectors the host sees in `mode`, from the IIR table (null: no IIR block).
std::uint64_t AreaSectorsFor(const DiskDescription& d, std::uint8_t mode,
                             const std::uint8_t* iir_table);

enum class ExportArea { kDisk, kCdRom, kHidden, kIir };

class CSimController {
 public:
  // The controller of the disk in folder `disk_dir`, shared within the process.
  static std::shared_ptr<CSimController> Open(const std::filesystem::path& disk_dir,
                                              std::string& error);
  // Creates the files of a new disk in `disk_dir` (which exists and is empty).
  static bool CreateFiles(const std::filesystem::path& disk_dir, const DiskDescription& d,
                          std::string& error);
  // Reads a disk's description; no value (and `error`) when missing or damaged.
  static std::optional<DiskDescription> ReadDescription(const std::filesystem::path& disk_dir,
                                                        std::string& error);

  ~CSimController();

  // Carries out one block for a handle opened during plugging `insertion` (a handle from an
  // earlier plugging gets no answer, as after a real re-insertion).
  CommandResult Execute(const CommandBlock& block, DataDirection direction,
                        std::span<std::uint8_t> data, std::uint32_t insertion);

  // Whether the disk is plugged, and its current plugging; a disk whose state file was
  // damaged counts as unplugged (and as plugging 0, which no handle has).
  bool Plugged();
  std::uint32_t Insertion();

  const DiskDescription& Description() const { return d_; }
  // The bus the disk's transfers share (the same object for disks of one bus number).
  const CBusClock* Bus() const { return clock_.Bus(); }
  // Bytes of one raw block (what DecodeCommand needs to size raw transfers).
  std::uint32_t BlockBytes() const { return nand_.BlockBytes(); }
  // The state as mapped when the controller was opened (for kestrel-sim's own changes).
  CSimState& State() { return *state_; }

  // The last block this controller received in this process (for tracing and tests).
  CommandBlock LastCommand();

  // Writes an area to a file (kestrel-sim export); false with `error` when it cannot.
  bool Export(ExportArea area, const std::filesystem::path& file, std::string& error);

 private:
  CSimController(DiskDescription d, std::unique_ptr<CSimState> state, int flash_fd,
                 std::shared_ptr<CBusClock> bus);

  CommandResult ExecuteLocked(const CommandBlock& block, DataDirection direction,
                              std::span<std::uint8_t> data, std::uint32_t insertion,
                              DeviceWork& work);
  CommandResult Run(const DecodedCommand& c, std::span<std::uint8_t> data, DeviceWork& work);
  CommandResult ReadArea(const DecodedCommand& c, std::span<std::uint8_t> data, DeviceWork& work);
  CommandResult WriteArea(const DecodedCommand& c, std::span<std::uint8_t> data, DeviceWork& work);
  CommandResult Raw(const DecodedCommand& c, std::span<std::uint8_t> data, DeviceWork& work);
  CommandResult Hidden(const DecodedCommand& c, std::span<std::uint8_t> data, DeviceWork& work);
  CommandResult WriteIir(std::span<std::uint8_t> data, DeviceWork& work);
  void FillDeviceInfo(std::span<std::uint8_t> record) const;

  // The IIR block, looked up again only after the blocks it may occupy have changed.
  std::optional<BlockAddress> LocateIir();
  bool ReadIirBytes(std::span<std::uint8_t> out);  // false without an IIR block
  std::uint64_t AreaSectors(std::uint8_t mode);
  CSectorFile* AreaFile(std::uint8_t mode);
  // Whether the disk area's faults (wrapping, dropped writes, the write cache) map the sectors
  // of `mode`.
  bool MapsSectors(std::uint8_t mode) const;
  // Where a logical sector of the disk area is stored: modulo the wrap, when the disk wraps.
  std::uint64_t StoredSector(std::uint64_t sector) const;
  void NoteFlashChange(BlockAddress a);

  const DiskDescription d_;
  std::unique_ptr<CSimState> state_;
  CNandFlash nand_;
  CSectorFile hidden_, disk_, cdrom_, lcd_;
  const BusFigures bus_figures_;
  std::atomic<std::uint64_t> unbooked_cpu_ns_{0};  // the model's CPU time not yet in the state
  CDeviceClock clock_;
  const std::uint32_t usable_blocks_;
  std::mutex mutex_;
  CommandBlock last_command_;
  std::pair<std::uint8_t, std::uint8_t> last_sense_{kSenseNone, 0};  // key and ASC
  std::optional<BlockAddress> iir_;
  std::uint64_t iir_generation_ = ~0ull;  // generation iir_ was found at
  std::optional<CWriteCache> write_cache_;  // with the write-cache fault
  std::uint32_t write_cache_insertion_ = 0;  // the plugging the cache's sectors were written in
};

}  // namespace kestrel::sim
