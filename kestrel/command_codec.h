// Encoder and decoder of the command blocks of command_blocks.h. The library encodes, the
// simulated controller decodes; a backend for real disks uses the same encoder and the same
// reply decoders, so both sides of the wire are one piece of code.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "kestrel/command_blocks.h"

namespace kestrel {

// Every operation a controller knows.
enum class Operation : std::uint8_t {
  kUnknown,
  kTestUnitReady,
  kRequestSense,
  kInquiry,
  kReadCapacity,
  kRead,
  kWrite,
  kModeSense,
  kAllowRemoval,
  kFactoryReload,
  kSetMode,
  kGetMode,
  kBlockStats,
  kFlashId,
  kFlashRecord,
  kFlashApply,
  kFlashState,
  kReadRaw,
  kProgramRaw,
  kEraseRaw,
  kReadHidden,
  kWriteHidden,
  kReadIir,
  kWriteIir,
  kDeviceInfo,
  kFlashType,
  kFlashCount,
};

// A block as the controller understands it.
struct DecodedCommand {
  Operation op = Operation::kUnknown;
  bool fields_ok = true;        // false: known block with a field the controller refuses
  DataDirection direction = DataDirection::kNone;
  std::uint64_t data_length = 0;  // bytes the data phase carries
  std::uint32_t chip = 0;
  std::uint32_t address = 0;  // LBA, hidden sector or raw block
  std::uint32_t count = 0;    // sectors or raw blocks
  std::uint8_t parameter = 0; // the mode of E0 01; the allocation length of INQUIRY, MODE SENSE
};

// Decodes a block. `block_bytes` is the raw block size of the device (for the data length of
// raw transfers).
DecodedCommand DecodeCommand(const CommandBlock& block, std::uint32_t block_bytes);

// Builds a block from raw bytes (`length` of them, at most kMaxCommandBlock); false if too long.
bool MakeCommandBlock(std::span<const std::uint8_t> bytes, CommandBlock& out);

// Encoders.
CommandBlock EncodeTestUnitReady();
CommandBlock EncodeRequestSense();
CommandBlock EncodeInquiry();
CommandBlock EncodeReadCapacity();
CommandBlock EncodeRead(std::uint32_t lba, std::uint16_t sectors);
CommandBlock EncodeWrite(std::uint32_t lba, std::uint16_t sectors);
CommandBlock EncodeModeSense();
CommandBlock EncodeAllowRemoval();
// A 12-byte controller block: bytes 0, 1, 2, the rest 0 (station blocks and F6 xx without
// fields).
CommandBlock EncodeVendor(std::uint8_t op, std::uint8_t sub, std::uint8_t parameter = 0);
// Raw flash blocks: F6 01 read, F6 02 program, F6 03 erase.
CommandBlock EncodeRaw(std::uint8_t sub, std::uint32_t chip, std::uint32_t block,
                       std::uint16_t count);
// Hidden area: F6 04 read, F6 05 write.
CommandBlock EncodeHidden(std::uint8_t sub, std::uint32_t sector, std::uint16_t count);

// Reply data. Each Encode writes the device's answer, each Decode reads it on the host.
void EncodeInquiryData(std::string_view firmware_id, std::span<std::uint8_t, kInquiryDataSize> out);
std::string DecodeFirmwareId(std::span<const std::uint8_t, kInquiryDataSize> data);
// Fixed-format sense data (response code 70h) with `key` and `asc`.
void EncodeSenseData(std::uint8_t key, std::uint8_t asc, std::span<std::uint8_t, kRequestSenseSize> out);
void EncodeCapacityData(std::uint32_t sectors, std::span<std::uint8_t, kReadCapacitySize> out);
// The sector count (last LBA + 1) and the sector size.
void DecodeCapacityData(std::span<const std::uint8_t, kReadCapacitySize> data,
                        std::uint32_t& sectors, std::uint32_t& sector_size);
void EncodeModeSenseData(bool write_protected, std::span<std::uint8_t, kModeSenseSize> out);
bool DecodeWriteProtected(std::span<const std::uint8_t, kModeSenseSize> data);

// The firmware identifier as 24 bytes: shorter texts padded with blanks as INQUIRY fields
// are; false when the text is longer than 24 characters.
bool PadFirmwareId(std::string_view text, std::string& out);

}  // namespace kestrel
