// The 232-byte device information record (library block F6 08, GetDeviceInfo). All fields
// little-endian 32-bit unless noted; bytes not listed are 0.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kestrel/command_blocks.h"

namespace kestrel::device_info {

inline constexpr std::size_t kFirmwareId = 0;     // 24 bytes: INQUIRY vendor and product
inline constexpr std::size_t kFlashId = 24;       // 8 bytes: what the chips report
inline constexpr std::size_t kFlashType = 32;     // flash type code
inline constexpr std::size_t kZoneBlocks = 36;    // blocks per zone
inline constexpr std::size_t kUsableBlocks = 40;  // blocks not marked bad by the controller
inline constexpr std::size_t kPagesPerBlock = 44;
inline constexpr std::size_t kPageSize = 48;      // bytes per page
inline constexpr std::size_t kFlashCount = 52;    // flash chips
inline constexpr std::size_t kBlocksPerChip = 56;
inline constexpr std::size_t kBlockSectors = 60;  // block size in 512-byte sectors
inline constexpr std::size_t kVersion = 64;       // record version, kRecordVersion
inline constexpr std::size_t kEnd = 68;           // first reserved byte

inline constexpr std::uint32_t kRecordVersion = 1;
static_assert(kEnd <= kDeviceInfoSize);
static_assert(kFlashCount == 52 && kBlocksPerChip == 56 && kBlockSectors == 60,
              "the station reads these three fields at fixed offsets");

}  // namespace kestrel::device_info
