// The built-in flash table of detection: which 13-byte flash descriptor a controller gets for
// the identification bytes its chips answer.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace engine {

inline constexpr int kFlashTableEntries = 12;
inline constexpr int kFlashDescriptorSize = 13;
// Byte of the descriptor that tells one chip (1) from two (2).
inline constexpr int kDescriptorChipsByte = 2;

using FlashId = std::array<std::uint8_t, 8>;
using FlashDescriptorBytes = std::array<std::uint8_t, kFlashDescriptorSize>;

struct FlashTableEntry {
  FlashId key;                     // first four bytes compared; the last four repeat them for
                                   // two-chip entries, else 0
  FlashDescriptorBytes descriptor;
};

extern const std::array<FlashTableEntry, kFlashTableEntries> kFlashTable;

// The reply of a controller that already knows its flash.
inline constexpr FlashId kConfiguredFlashReply = {1, 2, 3, 4, 5, 6, 7, 8};

struct FlashMatch {
  int entry = -1;                   // the table entry used (the last one that matched)
  FlashDescriptorBytes descriptor;  // its descriptor with byte 2 set
};

// The descriptor for identification `id`: every entry whose first four key bytes equal the
// first four identification bytes is taken in turn, so the last match wins; byte 2 becomes 2
// when identification bytes 4 to 7 repeat bytes 0 to 3, else 1. No value when nothing matched.
std::optional<FlashMatch> MatchFlashDescriptor(const FlashId& id);

}  // namespace engine
