// Byte offsets of the volume boot sector (BIOS parameter block), the FAT32 FS information
// sector and the MBR partition table. All fields are little-endian.
#pragma once

#include <cstdint>

namespace fatforge::boot {

// Common to FAT12, FAT16 and FAT32.
inline constexpr int kJump = 0;               // 3 bytes: jump over the parameter block
inline constexpr int kOemName = 3;            // 8 bytes
inline constexpr int kBytesPerSector = 11;    // 16-bit
inline constexpr int kSectorsPerCluster = 13; // 8-bit
inline constexpr int kReservedSectors = 14;   // 16-bit
inline constexpr int kFatCount = 16;          // 8-bit
inline constexpr int kRootEntries = 17;       // 16-bit; 0 on FAT32
inline constexpr int kTotalSectors16 = 19;    // 16-bit
inline constexpr int kMedia = 21;             // 8-bit
inline constexpr int kSectorsPerFat16 = 22;   // 16-bit; 0 on FAT32
inline constexpr int kSectorsPerTrack = 24;   // 16-bit
inline constexpr int kHeads = 26;             // 16-bit
inline constexpr int kHiddenSectors = 28;     // 32-bit: sectors before the volume
inline constexpr int kTotalSectors32 = 32;    // 32-bit

// FAT12 and FAT16 extended parameter block.
inline constexpr int kDriveNumber = 36;       // 8-bit
inline constexpr int kReserved1 = 37;         // 8-bit
inline constexpr int kBootSignature = 38;     // 8-bit: 0x29
inline constexpr int kVolumeSerial = 39;      // 32-bit
inline constexpr int kVolumeLabel = 43;       // 11 bytes
inline constexpr int kFileSystemType = 54;    // 8 bytes
inline constexpr int kFat16ParameterEnd = 62; // boot code of a FAT12/16 template from here

// FAT32 extended parameter block.
inline constexpr int kSectorsPerFat32 = 36;   // 32-bit
inline constexpr int kExtFlags = 40;          // 16-bit
inline constexpr int kFsVersion = 42;         // 16-bit
inline constexpr int kRootCluster = 44;       // 32-bit
inline constexpr int kFsInfoSector = 48;      // 16-bit
inline constexpr int kBackupBootSector = 50;  // 16-bit
inline constexpr int kReserved32 = 52;        // 12 bytes
inline constexpr int kDriveNumber32 = 64;     // 8-bit
inline constexpr int kReserved1_32 = 65;      // 8-bit
inline constexpr int kBootSignature32 = 66;   // 8-bit: 0x29
inline constexpr int kVolumeSerial32 = 67;    // 32-bit
inline constexpr int kVolumeLabel32 = 71;     // 11 bytes
inline constexpr int kFileSystemType32 = 82;  // 8 bytes
inline constexpr int kFat32ParameterEnd = 90; // boot code of the FAT32 template from here

inline constexpr int kSignature = 510;        // 0x55, 0xAA

inline constexpr std::uint8_t kExtendedSignature = 0x29;
inline constexpr std::uint8_t kBiosDrive = 0x80;

// FAT32 FS information sector.
namespace fsinfo {
inline constexpr int kLeadSignature = 0;      // 32-bit 0x41615252
inline constexpr int kStructSignature = 484;  // 32-bit 0x61417272
inline constexpr int kFreeCount = 488;        // 32-bit: free clusters
inline constexpr int kNextFree = 492;         // 32-bit: where to look for a free cluster
inline constexpr int kTrailSignature = 508;   // 32-bit 0xAA550000
inline constexpr std::uint32_t kLead = 0x41615252;
inline constexpr std::uint32_t kStruct = 0x61417272;
inline constexpr std::uint32_t kTrail = 0xAA550000;
}  // namespace fsinfo

// Master boot record.
inline constexpr int kPartitionTable = 0x1BE;
inline constexpr int kPartitionEntrySize = 16;
inline constexpr int kPartitionCount = 4;

static_assert(kFileSystemType + 8 == kFat16ParameterEnd, "FAT12/16 parameter block is 62 bytes");
static_assert(kFileSystemType32 + 8 == kFat32ParameterEnd, "FAT32 parameter block is 90 bytes");
static_assert(kPartitionTable + kPartitionCount * kPartitionEntrySize == kSignature,
              "the partition table ends at the signature");
static_assert(fsinfo::kTrailSignature + 4 == 512, "FS information sector is 512 bytes");

}  // namespace fatforge::boot
