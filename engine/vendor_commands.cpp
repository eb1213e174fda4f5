/*
 * Turns each controller command into a 12-byte block and a single KX_DeviceIO call.
 * MakeVendorBlock fills in the block, and Send adds the data length, buffer and direction, then
 * returns the call's result. ReadBlockStats alone drops that result and reports through its output
 * values instead. Buffers passed in by callers have no length argument, so they must have the full
 * size that the command transfers.
 */
#include "engine/vendor_commands.h"

#include <cstring>

#include "engine/little_endian.h"

namespace engine {
namespace {

// Operation codes and sub-commands.
constexpr std::uint8_t kOpFactory = 0xE9;
constexpr std::uint8_t kOpMode = 0xE0;
constexpr std::uint8_t kOpFlash = 0xF5;
constexpr std::uint8_t kOpPreventAllowRemoval = 0x1E;
constexpr std::uint8_t kSubFactoryDone = 0x02;
constexpr std::uint8_t kSubSetMode = 0x01;
constexpr std::uint8_t kSubGetMode = 0x02;
constexpr std::uint8_t kSubBlockStats = 0x04;
constexpr std::uint8_t kSubFlashId = 0x05;
constexpr std::uint8_t kSubFlashRecord = 0x06;
constexpr std::uint8_t kSubFlashApply = 0x07;
constexpr std::uint8_t kSubFlashState = 0x08;
constexpr int kBlockStatsSize = 8;

// Commands without data pass length 0 and a null buffer, with the to-host direction. with_status
// only chooses whether KX_DeviceIO gets a place for the status or a null pointer; callers never
// see the status itself.
std::int32_t Send(::DeviceHandle handle, const VendorBlock& block, std::int32_t length,
                  std::uint8_t* buffer, std::int32_t direction, bool with_status) {
  std::int32_t status = 0;  // received and discarded
  return ::KX_DeviceIO(handle, block.data(), kVendorBlockSize, length, buffer, direction,
                       with_status ? &status : nullptr);
}


}  // namespace

VendorBlock MakeVendorBlock(std::uint8_t op, std::uint8_t sub, std::uint8_t param) {
  // Value-initialization clears all 12 bytes, so bytes 3 to 11 stay 0. Operation 0xE0, sub-command
  // 0x01 and parameter 5 give E0 01 05 followed by nine zeros.
  VendorBlock block{};
  block[0] = op;
  block[1] = sub;
  block[2] = param;
  return block;
}

std::int32_t VendorE902(::DeviceHandle handle) {
  return Send(handle, MakeVendorBlock(kOpFactory, kSubFactoryDone), 0, nullptr,
              KESTREL_DIR_TO_HOST, false);
}

std::int32_t SetDeviceMode(::DeviceHandle handle, std::uint8_t mode) {
  return Send(handle, MakeVendorBlock(kOpMode, kSubSetMode, mode), 0, nullptr,
              KESTREL_DIR_TO_HOST, false);
}

std::int32_t GetDeviceMode(::DeviceHandle handle, std::uint8_t* out) {
  return Send(handle, MakeVendorBlock(kOpMode, kSubGetMode), 1, out, KESTREL_DIR_TO_HOST, false);
}

void ReadBlockStats(::DeviceHandle handle, std::int32_t* zone_blocks,
                    std::int32_t* usable_blocks) {
  // Must start as zeros: the result of Send is ignored, so after a failed transfer these zeros are
  // what the caller gets.
  std::uint8_t data[kBlockStatsSize] = {};
  Send(handle, MakeVendorBlock(kOpFlash, kSubBlockStats), kBlockStatsSize, data,
       KESTREL_DIR_TO_HOST, false);
  // Either output may be null when the caller needs just one count. Bytes 00 04 00 00 read as
  // 1024.
  if (zone_blocks != nullptr) *zone_blocks = ReadLe32(data);
  if (usable_blocks != nullptr) *usable_blocks = ReadLe32(data + 4);
}

std::int32_t ReadFlashId(::DeviceHandle handle, std::uint8_t* out8) {
  return Send(handle, MakeVendorBlock(kOpFlash, kSubFlashId), kFlashIdSize, out8,
              KESTREL_DIR_TO_HOST, true);
}

std::int32_t WriteFlashRecord(::DeviceHandle handle, const std::uint8_t* record512) {
  // KX_DeviceIO takes a mutable buffer; the record is copied so the caller's stays const.
  std::uint8_t record[kFlashRecordSize];
  // Always reads 512 bytes from record512, so a shorter record would be read past its end.
  std::memcpy(record, record512, kFlashRecordSize);
  return Send(handle, MakeVendorBlock(kOpFlash, kSubFlashRecord), kFlashRecordSize, record,
              KESTREL_DIR_TO_DEVICE, false);
}

std::int32_t VendorF507(::DeviceHandle handle) {
  return Send(handle, MakeVendorBlock(kOpFlash, kSubFlashApply), 0, nullptr, KESTREL_DIR_TO_HOST,
              false);
}

std::int32_t ReadFlashState(::DeviceHandle handle, std::uint8_t* out) {
  return Send(handle, MakeVendorBlock(kOpFlash, kSubFlashState), 1, out, KESTREL_DIR_TO_HOST,
              true);
}

std::int32_t AllowRemoval(::DeviceHandle handle) {
  // In this SCSI command the prevent field is in byte 4, which MakeVendorBlock leaves at 0,
  // meaning removal is allowed.
  return Send(handle, MakeVendorBlock(kOpPreventAllowRemoval, 0), 0, nullptr,
              KESTREL_DIR_TO_HOST, false);
}

}  // namespace engine
