// The SCSI command blocks by which every Kestrel operation reaches a controller, and the
// layout of the data each one moves.
//
// Standard blocks are used where SCSI has one (TEST UNIT READY, REQUEST SENSE, INQUIRY, READ CAPACITY(10),
// READ(10), WRITE(10), MODE SENSE(6), PREVENT ALLOW MEDIUM REMOVAL); their multi-byte fields
// are big-endian as SCSI defines them.
//
// The controller's own blocks are 12 bytes: byte 0 the operation code, byte 1 the
// sub-command, byte 2 a parameter; every other byte 0 unless listed. Two families:
//
//   Station blocks (sent by the station through KX_DeviceIO, carried unchanged):
//     E9 02          reload the factory information           no data
//     E0 01 mode     set the device mode (1, 3, 5 or 254)     no data
//     E0 02          read the device mode                     1 byte to host
//     F5 04          block statistics                         8 bytes to host:
//                                                             LE32 blocks per zone, LE32 usable blocks
//     F5 05          flash identification                     8 bytes to host
//     F5 06          flash parameter record                   512 bytes to device
//     F5 07          apply the flash parameter record         no data
//     F5 08          flash state                              1 byte to host (2: configured)
//
//   Library blocks, operation code F6 (kOpLibrary); all fields little-endian:
//     F6 01  chip@2, block@3..6, count@7..8   read raw blocks      count x block bytes to host
//     F6 02  chip@2, block@3..6, count@7..8   program raw blocks   count x block bytes to device
//     F6 03  chip@2, block@3..6, count@7..8   erase raw blocks     no data
//     F6 04  sector@3..6, count@7..8          read hidden area     count x 512 bytes to host
//     F6 05  sector@3..6, count@7..8          write hidden area    count x 512 bytes to device
//     F6 06                                   read the IIR block   1536 bytes to host
//     F6 07                                   write the IIR block  1536 bytes to device
//     F6 08                                   device information   232 bytes to host
//     F6 09                                   flash type           8 bytes to host:
//                                                                  LE32 type, LE32 tolerance the
//                                                                  flash needs (0: no demand)
//     F6 0A                                   flash chip count     4 bytes to host: LE32 chips
//
// A controller refuses a block it does not know (CHECK CONDITION, ILLEGAL REQUEST, invalid
// operation code) and a data phase of the wrong direction or a length other than the block
// asks for.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kestrel {

// Largest command block carried (SCSI allows 6, 10, 12 and 16 bytes).
inline constexpr std::size_t kMaxCommandBlock = 16;
// Length of the controller's own blocks.
inline constexpr std::size_t kVendorBlockLength = 12;
// Logical sector size of every area.
inline constexpr std::uint32_t kSectorSize = 512;
// Largest number of sectors moved by one READ(10), WRITE(10) or hidden-area block.
inline constexpr std::uint32_t kMaxSectorsPerCommand = 256;
// Largest number of raw blocks moved by one library block.
inline constexpr std::uint32_t kMaxBlocksPerCommand = 1;
// Size of the data INQUIRY returns and of the firmware identifier inside it.
inline constexpr std::size_t kInquiryDataSize = 36;
inline constexpr std::size_t kFirmwareIdLength = 24;
// The identifier of the supported firmware: what DiskInit opens when it is given none.
inline constexpr std::string_view kSupportedFirmwareId = "QM7140SECRAUTO  RuzUD202";
inline constexpr std::size_t kInquiryVendorOffset = 8;  // vendor (8) then product (16)

// Standard operation codes.
enum : std::uint8_t {
  kOpTestUnitReady = 0x00,
  kOpRequestSense = 0x03,
  kOpInquiry = 0x12,
  kOpModeSense6 = 0x1A,
  kOpPreventAllowRemoval = 0x1E,
  kOpReadCapacity10 = 0x25,
  kOpRead10 = 0x28,
  kOpWrite10 = 0x2A,
};

// Operation codes of the controller's own blocks.
enum : std::uint8_t {
  kOpFactoryReload = 0xE9,  // sub 02
  kOpDeviceMode = 0xE0,     // sub 01 set, 02 get
  kOpFlash = 0xF5,          // sub 04 .. 08
  kOpLibrary = 0xF6,        // sub 01 .. 0A
};

enum : std::uint8_t {
  kSubFactoryReload = 0x02,
  kSubSetMode = 0x01,
  kSubGetMode = 0x02,
  kSubBlockStats = 0x04,
  kSubFlashId = 0x05,
  kSubFlashRecord = 0x06,
  kSubFlashApply = 0x07,
  kSubFlashState = 0x08,
};

enum : std::uint8_t {
  kSubReadRaw = 0x01,
  kSubProgramRaw = 0x02,
  kSubEraseRaw = 0x03,
  kSubReadHidden = 0x04,
  kSubWriteHidden = 0x05,
  kSubReadIir = 0x06,
  kSubWriteIir = 0x07,
  kSubDeviceInfo = 0x08,
  kSubFlashType = 0x09,
  kSubFlashCount = 0x0A,
};

// Offsets of the fields of the library blocks.
inline constexpr std::size_t kLibChipOffset = 2;
inline constexpr std::size_t kLibAddressOffset = 3;  // LE32 block or sector
inline constexpr std::size_t kLibCountOffset = 7;    // LE16 count

// Data sizes of the fixed-size transfers.
inline constexpr std::uint32_t kBlockStatsSize = 8;
inline constexpr std::uint32_t kFlashIdSize = 8;
inline constexpr std::uint32_t kFlashRecordSize = 512;
inline constexpr std::uint32_t kFlashStateSize = 1;
inline constexpr std::uint32_t kDeviceModeSize = 1;
inline constexpr std::uint32_t kIirSize = 1536;
inline constexpr std::uint32_t kDeviceInfoSize = 232;
inline constexpr std::uint32_t kFlashTypeSize = 8;
inline constexpr std::uint32_t kFlashCountSize = 4;
inline constexpr std::uint32_t kReadCapacitySize = 8;
inline constexpr std::uint32_t kRequestSenseSize = 18;  // fixed-format sense data
inline constexpr std::uint32_t kModeSenseSize = 4;  // header only; byte 2 bit 7: write-protected

// The answer of a controller that knows its flash to F5 05.
inline constexpr std::array<std::uint8_t, kFlashIdSize> kConfiguredFlashReply = {1, 2, 3, 4,
                                                                                 5, 6, 7, 8};
// F5 08 answer once the flash parameter record has been taken.
inline constexpr std::uint8_t kFlashStateConfigured = 2;

// Device modes (E0 01): what READ(10)/WRITE(10) address.
enum : std::uint8_t {
  kModeLcd = 1,        // the LCD area
  kModeDisk = 3,       // the disk area
  kModeCdRom = 5,      // the CD-ROM area
  kModeDiskFinal = 254 // the disk area, after formatting
};

// A command block of up to 16 bytes.
struct CommandBlock {
  std::array<std::uint8_t, kMaxCommandBlock> bytes{};
  std::uint8_t length = 0;
};

// Direction of the data phase.
enum class DataDirection : std::uint8_t { kNone, kToHost, kToDevice };

// SCSI status and the sense fields a controller reports.
enum : std::uint8_t { kStatusGood = 0x00, kStatusCheckCondition = 0x02 };
enum : std::uint8_t {
  kSenseNone = 0x0,
  kSenseNotReady = 0x2,
  kSenseMediumError = 0x3,
  kSenseIllegalRequest = 0x5,
  kSenseDataProtect = 0x7,
};
enum : std::uint8_t {
  kAscWriteError = 0x0C,
  kAscUnrecoveredRead = 0x11,
  kAscInvalidOpcode = 0x20,
  kAscLbaOutOfRange = 0x21,
  kAscInvalidField = 0x24,
  kAscWriteProtected = 0x27,
  kAscMediumNotPresent = 0x3A,
  kAscEraseFailure = 0x51,
  kAscParameterRefused = 0x26,  // invalid field in parameter list
};

// What carrying one block gave. `delivered` is false when the device did not answer at all
// (gone, or stopped answering); otherwise `status` is the SCSI status byte.
struct CommandResult {
  bool delivered = false;
  std::uint8_t status = kStatusCheckCondition;
  std::uint8_t sense_key = kSenseNone;
  std::uint8_t asc = 0;
  std::uint32_t transferred = 0;  // data bytes moved

  bool Good() const { return delivered && status == kStatusGood; }
};

}  // namespace kestrel
