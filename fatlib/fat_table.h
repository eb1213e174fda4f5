// Entries of a FAT held in memory, and allocation of consecutive cluster chains.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fatlib/fat_geometry.h"

namespace fatforge {

inline constexpr std::uint32_t kFirstCluster = 2;

// End-of-chain mark of the type.
std::uint32_t EndOfChain(FatType type);

// Entry n of the FAT (FAT12: 12 bits of the word at n + n/2; FAT16: 16 bits at 2n; FAT32:
// low 28 bits at 4n). The caller keeps n inside the buffer (see EntriesInBuffer).
std::uint32_t GetFatEntry(FatType type, const std::uint8_t* fat, std::uint32_t n);
// Sets entry n, leaving the neighbouring 4 bits of a FAT12 word and the top 4 bits of a
// FAT32 entry as they are.
void SetFatEntry(FatType type, std::uint8_t* fat, std::uint32_t n, std::uint32_t value);

// Bytes from the start of a FAT to the end of entry n (for FAT12, of the 16-bit word it
// shares with its neighbour).
std::size_t FatBytesThrough(FatType type, std::uint32_t n);

// How many entries a buffer of `bytes` bytes holds whole.
std::uint32_t EntriesInBuffer(FatType type, std::size_t bytes);

// Finds the first free entry from cluster 2 and chains `count` consecutive clusters from it,
// the last with the end mark. Clusters must stay below `clusterLimit` (the volume's last
// cluster + 1) and inside the buffer, and all `count` must be free. Returns the first
// cluster, or 0 (nothing changed) when the chain does not fit.
std::uint32_t AllocateChain(FatType type, std::uint8_t* fat, std::size_t bytes,
                            std::uint32_t clusterLimit, std::uint32_t count);

}  // namespace fatforge
