// The IIR table: the first 512 bytes of the controller's parameter block (the IIR block), its
// field offsets, and the pure functions that fill it from the configuration.
//
// One builder serves factory programming and the scan stage's own programming; what differs
// between the two (capacity, CD-ROM area, serial number in the incrementing mode) is given by
// IirVariant and the inputs, never by a second copy of the table.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "config/station_config.h"
#include "engine/block_size.h"
#include "engine/flash_table.h"
#include "flash/char_lib.h"
#include "platform/gbk_text.h"

namespace flash {

// Sizes of the block image and of its parts.
inline constexpr std::size_t kIirImageSize = engine::kMaxBlockBytes;     // one block
inline constexpr std::int32_t kMaxBlockSectors = engine::kMaxBlockSectors;  // what it holds
inline constexpr std::size_t kIirTableSize = 512;          // bytes 0 to 511
inline constexpr std::size_t kEncryptDataOffset = 512;     // 1024 bytes of carried data
inline constexpr std::size_t kEncryptDataSize = 1024;
inline constexpr std::size_t kZoneCopyOffset = 1536;       // copy of hidden sector 3
inline constexpr std::size_t kSectorBytes = 512;

// Field offsets of the IIR table (32-bit values little-endian, unaligned).
namespace iir {
inline constexpr std::size_t kSignature = 0;        // 55 AA 55 AA
inline constexpr std::size_t kPid = 6;              // 16-bit
inline constexpr std::size_t kVid = 8;              // 16-bit
inline constexpr std::size_t kVendorText = 30;      // P_NAME, 8 bytes
inline constexpr std::size_t kVendorTextSize = 8;
inline constexpr std::size_t kProductText = 38;     // V_NAME, 16 bytes
inline constexpr std::size_t kProductTextSize = 16;
inline constexpr std::size_t kDiskType = 54;        // set by the format stage
inline constexpr std::size_t kAreaFlags = 55;       // ENCRYPT, !BOOT_DISK, FDD, AUTORUN, LCD
inline constexpr std::size_t kSwitchFlags = 64;     // bit 0 SWITCH_TYPE
inline constexpr std::size_t kSecureBlocks = 79;    // encrypted area, or the LCD area
inline constexpr std::size_t kPrivateBlocks = 83;   // private area (with ENCRYPT)
inline constexpr std::size_t kDataBlocks = 87;      // data area
inline constexpr std::size_t kFloppyBlocks = 91;    // floppy area (FDD_DISK)
inline constexpr std::size_t kCdRomBlocks = 95;     // CD-ROM area
inline constexpr std::size_t kHiddenBlocks = 103;   // hidden area (HIDE_DISK)
inline constexpr std::size_t kSerial = 107;         // 16 ASCII characters
inline constexpr std::size_t kSerialSize = 16;
inline constexpr std::size_t kLcd700 = 262;         // LCD: 700
inline constexpr std::size_t kLcd600 = 266;         // LCD: 600
inline constexpr std::size_t kLcd800 = 270;         // LCD: 800
inline constexpr std::size_t kLcd10 = 274;          // LCD: 10 (8-bit)
inline constexpr std::size_t kWriteProtect = 285;   // bit k = WRITE_PROTECT_k
inline constexpr std::size_t kBackupA = 288;        // block of backup copy A, 0 while none
inline constexpr std::size_t kEncryptType = 300;    // ENCRYPT_TYPE + 2
inline constexpr std::size_t kConstant301 = 301;    // 1
inline constexpr std::size_t kConstant302 = 302;    // 1
inline constexpr std::size_t kFormat304 = 304;      // set by the format stage
inline constexpr std::size_t kFormat306 = 306;      // set by the format stage
inline constexpr std::size_t kLedFlash = 308;       // LED_FLASH
inline constexpr std::size_t kUsbV11 = 309;         // USB_V11
inline constexpr std::size_t kDescriptor = 310;     // 13 bytes, flash descriptor
inline constexpr std::size_t kPatchBlock = 324;     // block of the patch block, 0 while none
inline constexpr std::size_t kCdRomFlag = 325;      // set by the format stage
inline constexpr std::size_t kBackupB = 326;        // block of backup copy B, 0 while none
inline constexpr std::size_t kFourBank = 330;       // INI_FOURBANK
inline constexpr std::size_t kModelText = 334;      // "QM7140"
inline constexpr std::size_t kModelTextSize = 6;
inline constexpr std::size_t kChecksum = 511;       // CheckSum of bytes 0 to 510
}  // namespace iir

static_assert(iir::kDescriptor + engine::kFlashDescriptorSize <= iir::kPatchBlock);
static_assert(iir::kChecksum == kIirTableSize - 1);

inline constexpr std::uint8_t kIirSignature[4] = {0x55, 0xAA, 0x55, 0xAA};
inline constexpr char kModelText[] = "QM7140";

// Bits of the area flag byte (55).
inline constexpr int kFlagEncrypt = 0;
inline constexpr int kFlagNotBoot = 2;
inline constexpr int kFlagFloppy = 3;
inline constexpr int kFlagAutorun = 4;
inline constexpr int kFlagLcd = 7;

// LCD area constants.
inline constexpr std::uint32_t kLcdValue700 = 700, kLcdValue600 = 600, kLcdValue800 = 800;
inline constexpr std::uint8_t kLcdValue10 = 10;

// Sectors that size the areas: a 1.44 MB floppy, the encrypted area, the LCD area.
inline constexpr std::uint32_t kFloppySectors = 2880;
inline constexpr std::uint32_t kEncryptSectors = 2048;
inline constexpr std::uint32_t kLcdSectors = 1024;
// The sectors the LCD character library fills.
inline constexpr std::uint32_t kCharLibEndSector = static_cast<std::uint32_t>(CharLibEndSector());

inline constexpr std::uint32_t kFlashType2 = 2;
inline constexpr std::uint32_t kFlashType3 = 3;

// Which build: factory programming, or the scan stage's programming.
enum class IirVariant { kFactory, kScan };

// The serial modes of SERIALOPNO.
inline constexpr std::int32_t kSerialGuid = 0;
inline constexpr std::int32_t kSerialFixed = 1;
inline constexpr std::int32_t kSerialIncrementing = 2;
inline constexpr std::size_t kGuidSize = 16;
inline constexpr std::size_t kSerialPrefixSize = 8;

using IirTable = std::array<std::uint8_t, kIirTableSize>;
using SerialBytes = std::array<std::uint8_t, iir::kSerialSize>;
using GuidBytes = std::array<std::uint8_t, kGuidSize>;

// What the table is built from besides the configuration.
struct IirInputs {
  IirVariant variant = IirVariant::kFactory;
  std::uint32_t flash_type = 0;
  std::uint32_t block_sectors = 0;  // S
  std::uint32_t capacity = 0;       // blocks before the areas are taken off
  std::uint32_t cd_size = 0;        // factory: CD-ROM size of the disk's size class, in blocks
  std::uint32_t iso_blocks = 0;     // factory: blocks the ISO image needs
  std::uint32_t pid = 0;
  std::uint32_t vid = 0;
  SerialBytes serial{};
  // Bytes 310 to 322: a descriptor to store (from the disk or from detection), if any.
  std::optional<engine::FlashDescriptorBytes> descriptor;
};

// The area sizes, in blocks, taken off the capacity in order.
struct IirAreas {
  std::uint32_t hidden = 0;
  std::uint32_t floppy = 0;
  std::uint32_t encrypted = 0;
  std::uint32_t private_area = 0;
  std::uint32_t lcd = 0;
  std::uint32_t cd_rom = 0;
  std::uint32_t data = 0;
};

enum class IirPlanError {
  kNone,
  kNoBlockSize,       // S is 0: the device information was not read
  kBlockTooLarge,     // S above what the image buffers hold
  kAreasTooLarge,     // an area (the CD-ROM area among them) is larger than what is left
};

// Works out the areas from the configuration. An area that needs more blocks than are left
// is refused (kAreasTooLarge) instead of wrapping the data area below zero.
IirPlanError PlanIirAreas(const config::StationConfig& c, const IirInputs& in, IirAreas& out);

// Fills `table` (cleared first) with everything the configuration and inputs give: signature,
// IDs, texts, flags, areas, serial, descriptor, "QM7140". Byte 511 is left 0 and the block
// fields 0. Fails, leaving `table` cleared, exactly when PlanIirAreas fails.
IirPlanError BuildIirTable(const config::StationConfig& c, const IirInputs& in, IirTable& table,
                           IirAreas* areas = nullptr);

// The upper-case hexadecimal digit of the low four bits of v.
char HexDigit(std::uint32_t v);

// STARENO as a number: up to 8 characters, most significant first; "0"-"9" and "A"-"F" count
// 0 to 15, any other character its character code (32-bit unsigned arithmetic).
std::uint32_t StartNumber(const platform::GbkText& text);

// Bytes 107 to 122 for the configured SERIALOPNO. `guid` is used in mode 0, `counter` (the
// value of SerialCounter drawn for this build) in mode 2 of the factory build.
SerialBytes MakeSerial(const config::StationConfig& c, IirVariant variant, const GuidBytes& guid,
                       std::uint32_t counter);
// The incrementing mode's first number of this run: STARENO + MONTH (32-bit unsigned).
std::uint32_t FirstIncrementingNumber(const config::StationConfig& c);
// Bytes 107 to 122 of the incrementing mode for the number `v`: the first 8 characters of
// PREFIXNO (NUL-padded), then v as "%08X".
SerialBytes IncrementingSerial(const config::StationConfig& c, std::uint32_t v);

// Little-endian field access on a table or image.
void StoreLe16(std::uint8_t* p, std::uint32_t v);
void StoreLe32(std::uint8_t* p, std::uint32_t v);
std::uint32_t LoadLe32(const std::uint8_t* p);

// Sets the block field at `field` and byte 511 to the checksum of bytes 0 to 510.
void StoreBlockField(std::uint8_t* table, std::size_t field, std::uint32_t block);

}  // namespace flash
