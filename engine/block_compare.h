// One comparison of a block read back against what it should hold, serving both judgements the
// erase and scan stages make of it: beyond the ECC limit (bad), or within it but with bit errors
// (weak, for the flash map). The comparison of a block is one of the largest shares of the CPU
// a block costs, so it is made once.
#pragma once

#include <algorithm>
#include <cstdint>

#include "kestrel/kestrel.h"

namespace engine {

struct BlockBits {
  // The most differing bits in one 512-byte sector (ComputeBit at tolerance 0 answers exactly
  // that: 0 when no bit differs).
  std::int32_t worst = 0;

  // What ComputeBit answers at tolerance `limit`: 0 when no sector has more differing bits than
  // the limit, else the worst count.
  std::int32_t Beyond(std::int32_t limit) const { return worst > limit ? worst : 0; }
};

inline BlockBits CompareBlock(const std::uint8_t* data, const std::uint8_t* reference, std::int32_t length) {
  return {::ComputeBit(data, reference, length, 0)};
}

// The same against a reference of `period` bytes (a whole number of sectors) that repeats over
// the block, as the erased state does. ComputeBit judges sector by sector, so comparing piece
// by piece at sector bounds gives the same worst sector; and a short reference stays in the
// first-level cache, where a block-sized one is read from memory again for every block.
inline BlockBits CompareBlockRepeating(const std::uint8_t* data, std::int32_t length,
                                       const std::uint8_t* reference, std::int32_t period) {
  BlockBits bits;
  for (std::int32_t at = 0; at < length; at += period)
    bits.worst = std::max(bits.worst, ::ComputeBit(data + at, reference, std::min(period, length - at), 0));
  return bits;
}

}  // namespace engine
