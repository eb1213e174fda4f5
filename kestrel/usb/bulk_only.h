// The USB mass-storage Bulk-Only Transport as a device speaks it: the command wrapper (CBW)
// the host sends, the status wrapper (CSW) the device answers with, and what the device does
// for each of the thirteen combinations of the host's expectation (the CBW's direction and
// length) and the device's intent (what the command block asks to move). Pure functions.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "kestrel/command_blocks.h"
#include "kestrel/command_codec.h"

namespace kestrel::usb {

inline constexpr std::uint32_t kCbwSignature = 0x43425355;  // "USBC"
inline constexpr std::uint32_t kCswSignature = 0x53425355;  // "USBS"
inline constexpr std::size_t kCbwSize = 31;
inline constexpr std::size_t kCswSize = 13;
// bmCBWFlags bit 7: data from the device to the host.
inline constexpr std::uint8_t kCbwFlagToHost = 0x80;

// Class requests on the interface.
inline constexpr std::uint8_t kRequestGetMaxLun = 0xFE;
inline constexpr std::uint8_t kRequestReset = 0xFF;

// bCSWStatus.
enum : std::uint8_t { kCswPassed = 0, kCswFailed = 1, kCswPhaseError = 2 };

// A command wrapper, as received (little-endian fields).
//   0  dCBWSignature   4  dCBWTag   8  dCBWDataTransferLength   12 bmCBWFlags
//   13 bCBWLUN (low 4 bits)   14 bCBWCBLength (low 5 bits, 1..16)   15 CBWCB (16 bytes)
struct CommandWrapper {
  std::uint32_t tag = 0;
  std::uint32_t length = 0;  // bytes the host expects to move
  bool to_host = false;      // direction of those bytes (meaningless when length is 0)
  std::uint8_t lun = 0;
  CommandBlock block;
};

// A wrapper is valid when it is exactly kCbwSize bytes with the signature, and meaningful
// when its LUN is 0 (the only one) and its block length is 1 to 16; false otherwise.
bool ParseCommandWrapper(std::span<const std::uint8_t> bytes, CommandWrapper& out);

// The status wrapper for `tag`.
std::array<std::uint8_t, kCswSize> EncodeStatusWrapper(std::uint32_t tag, std::uint32_t residue,
                                                       std::uint8_t status);

// What the device does with one wrapper.
struct BulkPlan {
  bool execute = false;        // hand the block to the controller
  std::uint32_t receive = 0;   // bytes to take from the host before executing
  std::uint32_t give = 0;      // bytes the controller may return (its own data length)
  bool phase_error = false;    // answer bCSWStatus 2 without executing
  bool stall_in = false;       // halt bulk-in before the status (also after a short answer)
  bool stall_out = false;      // halt bulk-out instead of taking the host's data
};

// The plan for wrapper `w` whose block the controller reads as `c`.
BulkPlan PlanCommand(const CommandWrapper& w, const DecodedCommand& c);

// The CSW residue: what the host expected less what moved.
inline std::uint32_t Residue(const CommandWrapper& w, std::uint32_t moved) {
  return moved >= w.length ? 0 : w.length - moved;
}

}  // namespace kestrel::usb
