// The vendor commands the stages send to a controller as 12-byte blocks through KX_DeviceIO.
//
// Byte 0 is the operation code, byte 1 the sub-command, byte 2 a parameter where one is used;
// every other byte is 0. Results are those of KX_DeviceIO (non-zero: success), returned
// unchanged. The wrappers keep no state and may run in every worker at once.
#pragma once

#include <array>
#include <cstdint>

#include "kestrel/kestrel.h"

namespace engine {

// Length of a vendor command block.
inline constexpr int kVendorBlockSize = 12;
// Bytes of the flash identification and of the flash parameter record.
inline constexpr int kFlashIdSize = 8;
inline constexpr int kFlashRecordSize = 512;

using VendorBlock = std::array<std::uint8_t, kVendorBlockSize>;

// The block for operation `op`, sub-command `sub` and parameter `param`.
VendorBlock MakeVendorBlock(std::uint8_t op, std::uint8_t sub, std::uint8_t param = 0);

// E9 02: sent after new factory information has been written.
std::int32_t VendorE902(::DeviceHandle handle);
// E0 01 mode: switches what the host sees (3 disk, 5 CD-ROM area, 1 LCD area, 254).
std::int32_t SetDeviceMode(::DeviceHandle handle, std::uint8_t mode);
// E0 02: reads one byte into *out.
std::int32_t GetDeviceMode(::DeviceHandle handle, std::uint8_t* out);
// F5 04: blocks per zone and usable blocks (two little-endian signed 32-bit values); a device
// that transfers nothing yields 0 and 0.
void ReadBlockStats(::DeviceHandle handle, std::int32_t* zone_blocks, std::int32_t* usable_blocks);
// F5 05: the flash chips' identification bytes.
std::int32_t ReadFlashId(::DeviceHandle handle, std::uint8_t* out8);
// F5 06: sends the 512-byte flash parameter record.
std::int32_t WriteFlashRecord(::DeviceHandle handle, const std::uint8_t* record512);
// F5 07: sent after WriteFlashRecord and AllowRemoval.
std::int32_t VendorF507(::DeviceHandle handle);
// F5 08: one byte of flash state into *out (the caller presets it).
std::int32_t ReadFlashState(::DeviceHandle handle, std::uint8_t* out);
// 1E: PREVENT ALLOW MEDIUM REMOVAL with removal allowed.
std::int32_t AllowRemoval(::DeviceHandle handle);

}  // namespace engine
