/*
 * Picks the layout from the response code in byte 0 and reads key, ASC and ASCQ through At, which
 * gives 0 past the end, so short data needs no other length check.
 */
#include "kestrel/sg/sense_data.h"

namespace kestrel::sg {

namespace {

std::uint8_t At(std::span<const std::uint8_t> s, std::size_t i) { return i < s.size() ? s[i] : 0; }

}  // namespace

SenseFields DecodeSense(std::span<const std::uint8_t> sense) {
  SenseFields f;
  if (sense.empty()) return f;
  // Bit 7 is not part of the response code: F0h decodes as 70h.
  const std::uint8_t code = sense[0] & 0x7F;
  if (code == kSenseFixedCurrent || code == kSenseFixedDeferred) {
    f.valid = true;
    f.deferred = code == kSenseFixedDeferred;
    f.key = At(sense, kFixedKeyOffset) & 0x0F;
    // ASC and ASCQ count only when the additional length reaches them.
    const std::size_t end = std::size_t{8} + At(sense, kFixedAdditionalLengthOffset);
    // An additional length of 5 gives end 13: ASC in byte 12 counts, ASCQ in byte 13 does not.
    if (end > kFixedAscOffset) f.asc = At(sense, kFixedAscOffset);
    if (end > kFixedAscqOffset) f.ascq = At(sense, kFixedAscqOffset);
  } else if (code == kSenseDescriptorCurrent || code == kSenseDescriptorDeferred) {
    f.valid = true;
    f.deferred = code == kSenseDescriptorDeferred;
    f.key = At(sense, kDescriptorKeyOffset) & 0x0F;
    f.asc = At(sense, kDescriptorAscOffset);
    f.ascq = At(sense, kDescriptorAscqOffset);
  }
  return f;
}

}  // namespace kestrel::sg
