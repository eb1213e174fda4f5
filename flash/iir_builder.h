// The device side of an IIR block build, shared by factory programming (CFactTask) and the
// scan stage's own programming (CScanTask): reads the geometry, works out the capacity, builds
// the table with the configuration, adds the carried encryption data and the zone sector copy,
// and writes backup copies A and B. Where the two builds differ, IirVariant decides.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "flash/iir_table.h"
#include "kestrel/kestrel.h"
#include "platform/gbk_text.h"

namespace flash {

// Serial numbers issued in the incrementing mode during this run of the program.
inline std::atomic<std::int32_t> SerialCounter{0};
// The CD-ROM area of the last factory build, in blocks; read by the format stage.
inline std::atomic<std::uint32_t> CdAreaBlocks{0};

// Block ranges of the backup copies, [first, end).
inline constexpr std::int32_t kBackupAFirst = 1000, kBackupAEnd = 1032;
inline constexpr std::int32_t kBackupAFirstType3 = 2000, kBackupAEndType3 = 2032;
inline constexpr std::int32_t kBackupBFirst = 500, kBackupBEnd = 532;
// Hidden-area sectors: 0 presents the IIR table on the disk, 3 is the zone information sector.
inline constexpr std::int32_t kHiddenIirSector = 0;
inline constexpr std::int32_t kZoneSectorNumber = 3;
// Reads of hidden sector 0 while looking for a table already on the disk.
inline constexpr int kFactoryIirLookups = 10;
inline constexpr int kScanIirLookups = 256;

// The carried encryption data block: resource type and id in the program's own module.
inline constexpr char kEncryptDataType[] = "ENCRYPT_DATA";
inline constexpr std::uint32_t kEncryptDataId = 130;

// What a build found out, for the steps after it.
struct IirBuildOutcome {
  std::uint32_t block_sectors = 0;  // S
  std::uint32_t flash_type = 0;     // first value of GetFlasType
  std::uint32_t zone_blocks = 0;    // first value of ReadBlockStats
  IirAreas areas;
};

// The text sent when an area does not fit the disk.
const platform::GbkText& AreasTooLargeText();

// Builds the image for `slot` in `image` (kIirImageSize bytes) and writes the backup copies.
// Sends "开始写入IIR表" first. False, with nothing written to the flash, when the device
// information has no usable block size, the ISO file cannot be opened (factory), an area does
// not fit (sending AreasTooLargeText()), the system's random source fails (serial mode 0) or
// the encryption data is missing. `profile_path` is the settings file PID and VID are read
// from afresh.
bool BuildIirImage(int slot, IirVariant variant, const std::string& profile_path,
                   std::uint8_t* image, IirBuildOutcome& out);

// Copies the carried encryption data block into image bytes 512 to 1535.
bool LoadEncryptData(std::uint8_t* image);

// Writes `image` into the first block of [first, end) of chip 0 that takes 0x55, 0xAA and the
// image itself, storing the block in the 32-bit field at `field` (with byte 511 the checksum).
// When no block takes it the field is left 0: no failure.
void WriteBackupCopy(int slot, std::uint8_t* image, std::uint32_t block_sectors,
                     std::int32_t first, std::int32_t end, std::size_t field);

}  // namespace flash
