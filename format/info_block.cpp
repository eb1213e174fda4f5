/*
 * Reads and edits fields of an information table that the caller holds in memory; nothing here
 * transfers it to or from a device. Multi-byte fields go through bytewise helpers, so neither
 * alignment nor the host's byte order matters. MergeAreas, ApplyCdRomFlag and ApplyCdArea each end
 * with SealInfoTable, because the checksum covers the fields they change; a new edit of the table
 * has to be followed by a seal as well.
 */
#include "format/info_block.h"

#include <string>

#include "format/format_rules.h"
#include "kestrel/kestrel.h"

namespace format {

std::uint8_t InfoBlockBuffer[kInfoBlockBufferBytes];

std::uint32_t LoadLe32(const std::uint8_t* p) {
  // Each byte is widened to unsigned before its shift, because a byte of 128 or more shifted by 24
  // would not fit a signed int. The bytes 55 AA 55 AA load as 0xAA55AA55.
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void StoreLe32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}

void StoreLe16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

bool HasInfoSignature(const std::uint8_t* table) {
  return LoadLe32(table + info::kSignature) == kInfoSignature;
}

void SealInfoTable(std::uint8_t* table) {
  // The checksum byte lies just outside the summed length, so an old checksum does not feed into
  // the new one.
  table[info::kChecksum] = ::CheckSum(table, static_cast<std::int32_t>(info::kChecksum));
}

void MergeAreas(std::uint8_t* table) {
  // 32-bit wrapping sums, as the controller's own fields wrap.
  const std::uint32_t data = LoadLe32(table + info::kDataBlocks) +
                             LoadLe32(table + info::kSecureBlocks) +
                             LoadLe32(table + info::kPrivateBlocks) +
                             LoadLe32(table + info::kCdRomBlocks);
  // The sum is complete before its source fields are cleared, so merging a second time adds zeros
  // and leaves the data area as it is.
  StoreLe32(table + info::kDataBlocks, data);
  StoreLe32(table + info::kSecureBlocks, 0);
  StoreLe32(table + info::kPrivateBlocks, 0);
  StoreLe32(table + info::kCdRomBlocks, 0);
  table[info::kCdRomFlag] = 0;
  table[info::kOptionFlags] = kMergedOptionFlags;
  SealInfoTable(table);
}

void ApplyCdRomFlag(std::uint8_t* table, CdRomFlag flag) {
  if (flag == CdRomFlag::kSet) table[info::kCdRomFlag] = 1;
  if (flag == CdRomFlag::kClear) table[info::kCdRomFlag] = 0;
  SealInfoTable(table);
}

void ApplyCdArea(std::uint8_t* table, std::int32_t cd_blocks, std::uint16_t first,
                 std::uint16_t second) {
  const std::uint32_t cd = static_cast<std::uint32_t>(cd_blocks);
  // The old CD-ROM area goes back to the data area before the new one is taken out, so the total
  // of the two stays the same: data 1000 and CD-ROM 50 with cd_blocks 80 become 970 and 80. This
  // has to come before the next store, which overwrites the old CD-ROM size. The arithmetic is
  // unsigned, so cd_blocks must not exceed that total.
  StoreLe32(table + info::kDataBlocks,
            LoadLe32(table + info::kDataBlocks) + LoadLe32(table + info::kCdRomBlocks) - cd);
  StoreLe32(table + info::kCdRomBlocks, cd);
  table[info::kCdMark301] = 1;
  table[info::kCdMark302] = 1;
  StoreLe16(table + info::kCdValue304, second);
  StoreLe16(table + info::kCdValue306, first);
  SealInfoTable(table);
}

std::uint8_t DiskTypeByte(std::int32_t format_type, std::int32_t disk_tag,
                          std::int32_t sectors_per_track, std::uint8_t current) {
  if (format_type == kFormatTypeDisk) return disk_tag != 0 ? kFixedDisk : kRemovableDisk;
  if (sectors_per_track == kTrack32) return kRemovableDisk;
  if (sectors_per_track == kTrack63) return kFixedDisk;
  return current;
}

platform::GbkText InfoTextOf(const std::uint8_t* table) {
  std::string text;
  for (std::size_t i = 0; i < info::kSerialBytes; ++i) {
    const std::uint8_t c = table[info::kSerial + i];
    // A zero byte is skipped and does not end the text, so 'A', 0, 'B' gives "AB".
    if (c != 0) text.push_back(static_cast<char>(c));
  }
  return platform::GbkText(std::move(text));
}

}  // namespace format
