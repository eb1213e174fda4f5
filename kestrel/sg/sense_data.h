// Sense data a device returns with CHECK CONDITION, in either of SCSI's two formats:
// fixed (response codes 70h, 71h) and descriptor (72h, 73h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kestrel::sg {

// Response codes (byte 0, bits 0..6).
inline constexpr std::uint8_t kSenseFixedCurrent = 0x70;
inline constexpr std::uint8_t kSenseFixedDeferred = 0x71;
inline constexpr std::uint8_t kSenseDescriptorCurrent = 0x72;
inline constexpr std::uint8_t kSenseDescriptorDeferred = 0x73;

// Fixed format: key in byte 2 (low nibble), additional length in byte 7, ASC and ASCQ in
// bytes 12 and 13.
inline constexpr std::size_t kFixedKeyOffset = 2;
inline constexpr std::size_t kFixedAdditionalLengthOffset = 7;
inline constexpr std::size_t kFixedAscOffset = 12;
inline constexpr std::size_t kFixedAscqOffset = 13;
// Descriptor format: key, ASC and ASCQ in bytes 1, 2 and 3.
inline constexpr std::size_t kDescriptorKeyOffset = 1;
inline constexpr std::size_t kDescriptorAscOffset = 2;
inline constexpr std::size_t kDescriptorAscqOffset = 3;
// Room for the sense data of one command (the largest the sg driver returns).
inline constexpr std::size_t kSenseBufferSize = 64;

struct SenseFields {
  bool valid = false;  // false: no sense data, or a format this decoder does not know
  bool deferred = false;  // the error belongs to an earlier command
  std::uint8_t key = 0;
  std::uint8_t asc = 0;
  std::uint8_t ascq = 0;
};

// Decodes the `sense` bytes the device wrote (exactly those, not the whole buffer). Fields
// the data is too short to hold are reported as 0.
SenseFields DecodeSense(std::span<const std::uint8_t> sense);

}  // namespace kestrel::sg
