/*
 * Stores the bad and weak marks as two bit sets of 64-bit words. Reads outside the map answer
 * false and writes there do nothing, so callers may pass an unchecked block number.
 */
#include "engine/flash_map.h"

#include <algorithm>
#include <bit>

namespace engine {

FlashMap::FlashMap(std::int32_t chips, std::int32_t blocks_per_chip)
    : chips_(chips > 0 && blocks_per_chip > 0 ? chips : 0),
      blocks_per_chip_(chips > 0 && blocks_per_chip > 0 ? blocks_per_chip : 0) {
  // Rounds up to whole words: 100 blocks give 163 / 64 = 2 words, and 0 blocks give none.
  const auto words = static_cast<std::size_t>((blocks() + 63) / 64);
  bad_.assign(words, 0);
  weak_.assign(words, 0);
}

FlashMap FlashMap::FromEntries(std::int32_t chips, std::int32_t blocks_per_chip,
                               const std::int32_t* entries, std::size_t count,
                               const FlashMap& weak_seen) {
  FlashMap map(chips, blocks_per_chip);
  const std::int64_t n = std::min<std::int64_t>(map.blocks(), static_cast<std::int64_t>(count));
  for (std::int64_t i = 0; entries != nullptr && i < n; ++i) {
    // Bad wins over weak, and a block beyond the range of weak_seen simply reads as not weak.
    if (entries[i] == kMapBad) map.SetBad(i);
    else if (weak_seen.Weak(i)) map.SetWeak(i);
  }
  return map;
}

bool FlashMap::Get(const std::vector<std::uint64_t>& bits, std::int64_t block) const {
  if (block < 0 || block >= blocks()) return false;
  // Block 70 is bit 6 of word 1.
  return (bits[static_cast<std::size_t>(block / 64)] >> (block % 64)) & 1u;
}

void FlashMap::Set(std::vector<std::uint64_t>& bits, std::int64_t block) {
  if (block < 0 || block >= blocks()) return;
  bits[static_cast<std::size_t>(block / 64)] |= std::uint64_t{1} << (block % 64);
}

std::int64_t FlashMap::Count(const std::vector<std::uint64_t>& bits) {
  std::int64_t n = 0;
  for (const std::uint64_t word : bits) n += std::popcount(word);
  return n;
}

}  // namespace engine
