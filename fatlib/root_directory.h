// Entries of the root directory held in memory (32 bytes each, the usual FAT layout).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/dos_time.h"

namespace fatforge {

inline constexpr std::uint8_t kAttrVolumeLabel = 0x08;
inline constexpr std::uint8_t kAttrSystem = 0x04;
inline constexpr std::uint8_t kAttrArchive = 0x20;

namespace dirent {
inline constexpr int kName = 0;           // 8 bytes + 3 bytes extension, space-padded
inline constexpr int kAttributes = 11;
inline constexpr int kReserved = 12;      // 2 bytes, 0
inline constexpr int kCreateTime = 14;
inline constexpr int kCreateDate = 16;
inline constexpr int kAccessDate = 18;
inline constexpr int kClusterHigh = 20;
inline constexpr int kWriteTime = 22;
inline constexpr int kWriteDate = 24;
inline constexpr int kClusterLow = 26;
inline constexpr int kSize = 28;
inline constexpr int kEntrySize = 32;
static_assert(kSize + 4 == kEntrySize, "a directory entry is 32 bytes");
}  // namespace dirent

// The 11-byte name field of `fileName` (at most `maxLength` bytes, ending earlier at a NUL):
// up to 8 characters before the first '.', up to 3 after it, space-padded, no case change.
void MakeShortName(const char* fileName, std::size_t maxLength, std::uint8_t out[11]);

// The 11-byte name field of a volume label: at most 11 bytes of `label`, space-padded.
void MakeLabelName(const char* label, int length, std::uint8_t out[11]);

// Index of the first entry whose first byte is 0, or -1 when all `entries` are taken.
int FirstFreeEntry(const std::uint8_t* root, int entries);

// Fills a file entry.
void WriteFileEntry(std::uint8_t* entry, const std::uint8_t name[11], std::uint8_t attributes,
                    std::uint32_t size, std::uint32_t firstCluster,
                    const platform::DosDateTime& stamp);

// The stamp for new entries: the current UTC time. When the clock cannot be read or
// converted, the debug output gets a line and the stamp is 1980-01-01 00:00.
platform::DosDateTime CurrentStamp();

}  // namespace fatforge
