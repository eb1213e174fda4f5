// The information block: the first 512 bytes of the disk's stored IIR block, the fields the
// format stage changes in it, and InfoBlockBuffer, the one erase-block buffer for rewriting
// the stored block.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/block_size.h"
#include "platform/gbk_text.h"

namespace format {

// Bytes ReadIIR and WriteIIR move: the IIR table and what follows it in the block.
inline constexpr std::int32_t kIirTransferBytes = 1536;
// The table itself, with its checksum in the last byte.
inline constexpr std::size_t kInfoTableBytes = 512;

// Offsets in the table (multi-byte values little-endian, unaligned).
namespace info {
inline constexpr std::size_t kSignature = 0;       // 32-bit 0xAA55AA55
inline constexpr std::size_t kDiskType = 54;       // 0 removable, 4 fixed disk
inline constexpr std::size_t kOptionFlags = 55;    // area and option bits
inline constexpr std::size_t kSecureBlocks = 79;   // encrypted or LCD area, in blocks
inline constexpr std::size_t kPrivateBlocks = 83;  // private area, in blocks
inline constexpr std::size_t kDataBlocks = 87;     // data area, in blocks
inline constexpr std::size_t kCdRomBlocks = 95;    // CD-ROM area, in blocks
inline constexpr std::size_t kSerial = 107;        // serial number, 16 bytes
inline constexpr std::size_t kSerialBytes = 16;
inline constexpr std::size_t kCdMark301 = 301;     // 1 once a CD-ROM area was written
inline constexpr std::size_t kCdMark302 = 302;     // 1 once a CD-ROM area was written
inline constexpr std::size_t kCdValue304 = 304;    // 16-bit, second value of UpdateInfoBlock
inline constexpr std::size_t kCdValue306 = 306;    // 16-bit, first value of UpdateInfoBlock
inline constexpr std::size_t kCdRomFlag = 325;     // 1: the disk presents a CD-ROM area
inline constexpr std::size_t kChecksum = 511;      // CheckSum of bytes 0 to 510
}  // namespace info

inline constexpr std::uint32_t kInfoSignature = 0xAA55AA55;
// IIR byte 54.
inline constexpr std::uint8_t kRemovableDisk = 0;
inline constexpr std::uint8_t kFixedDisk = 4;
// IIR byte 55 after the areas are merged: bits 2 and 4 set, all others clear.
inline constexpr std::uint8_t kMergedOptionFlags = 20;

// InfoBlockBuffer: room for one erase block of up to 512 sectors. Only the slot that holds
// FormatMutex uses it.
inline constexpr std::int32_t kInfoBlockMaxSectors = engine::kMaxBlockSectors;
inline constexpr std::size_t kInfoBlockBufferBytes = engine::kMaxBlockBytes;
extern std::uint8_t InfoBlockBuffer[kInfoBlockBufferBytes];
// The stored block is looked for in erase blocks 0 to 9 of flash chip 0.
inline constexpr std::int32_t kInfoBlockSearchBlocks = 10;

std::uint32_t LoadLe32(const std::uint8_t* p);
void StoreLe32(std::uint8_t* p, std::uint32_t v);
void StoreLe16(std::uint8_t* p, std::uint16_t v);

// True when bytes 0 to 3 hold the signature.
bool HasInfoSignature(const std::uint8_t* table);
// Byte 511 = CheckSum of bytes 0 to 510.
void SealInfoTable(std::uint8_t* table);

// Merges the encrypted, private and CD-ROM areas into the data area, clears the CD-ROM flag,
// sets the option flags to 20 and seals the table.
void MergeAreas(std::uint8_t* table);
// The CD-ROM flag for a typed kind: 1 for the CD-ROM area, 0 for the boot disks, unchanged for
// a plain disk; then seals the table.
enum class CdRomFlag { kSet, kClear, kKeep };
void ApplyCdRomFlag(std::uint8_t* table, CdRomFlag flag);
// Gives the CD-ROM area `cd_blocks` blocks out of the data area (87 += 95 - cd_blocks,
// 95 = cd_blocks), marks 301 and 302, stores `second` at 304 and `first` at 306, seals.
void ApplyCdArea(std::uint8_t* table, std::int32_t cd_blocks, std::uint16_t first,
                 std::uint16_t second);

// IIR byte 54 that SetDiskType leaves: with FORMAT_TYPE 0, 4 when DISK_TAG is not 0, else 0;
// otherwise 0 for 32 sectors per track, 4 for 63, and `current` for any other value.
std::uint8_t DiskTypeByte(std::int32_t format_type, std::int32_t disk_tag,
                          std::int32_t sectors_per_track, std::uint8_t current);

// The serial text of a table: bytes 107 to 122 in order, those that are 0 left out.
platform::GbkText InfoTextOf(const std::uint8_t* table);

}  // namespace format
