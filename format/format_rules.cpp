/*
 * Computes the numbers a format run works with, from capacity, format type and ISO length, in
 * integer arithmetic with no shared state, so slots can call it at the same time. Both percentage
 * functions go through ScaledChunk, so longer images still end at the same value. The CD-ROM sizes
 * build on each other: sectors give blocks, and blocks give the room check and the write length,
 * which in turn sets a floor for the buffer.
 */
#include "format/format_rules.h"

#include <algorithm>

namespace format {
namespace {

// The room limit keeps a thirty-second of the flash and 1024 sectors back.
constexpr std::int64_t kRoomNumerator = 31;
constexpr std::int64_t kRoomDenominator = 32;
constexpr std::int64_t kRoomReserveSectors = 1024;
// The ISO buffer's slack beyond the ISO's sectors.
constexpr std::int64_t kIsoBufferSlackSectors = 512;

}  // namespace

DiskKind DiskKindFor(std::int32_t format_type) {
  switch (format_type) {
    case kFormatTypeBootZip:
      return DiskKind::kBootZip;
    case kFormatTypeBootHdd:
      return DiskKind::kBootHdd;
    case kFormatTypeCdRom:
      return DiskKind::kCdRom;
    default:
      return DiskKind::kPlain;
  }
}

ImageLayout TypedLayout(DiskKind kind) {
  switch (kind) {
    case DiskKind::kBootZip:
      return {kLayoutStart32, kTrack32, true};
    case DiskKind::kBootHdd:
      return {kLayoutStart63, kTrack63, true};
    case DiskKind::kPlain:
    case DiskKind::kCdRom:
      break;
  }
  return {kLayoutStart32, kTrack32, false};
}

std::uint32_t VolumeSectors(std::uint32_t capacity, std::int32_t reserve) {
  // Subtracted in 64 bits so a small disk goes negative instead of wrapping: 1000 - 1024 gives
  // -24, hence 0.
  const std::int64_t v = static_cast<std::int64_t>(capacity) - reserve;
  return v > 0 ? static_cast<std::uint32_t>(v) : 0;
}

std::int32_t CopyChunks(std::uint64_t image_sectors, std::int32_t least) {
  // Rounds up: 6400 sectors give 50 chunks, 6401 give 51.
  const std::uint64_t chunks = (image_sectors + kChunkSectors - 1) / kChunkSectors;
  // A 32-bit volume's image never comes near this bound; it only keeps the count an int.
  constexpr std::uint64_t kMostChunks = 1u << 30;
  return static_cast<std::int32_t>(
      std::max<std::uint64_t>(static_cast<std::uint64_t>(std::max(least, 0)),
                              std::min(chunks, kMostChunks)));
}

std::int32_t ChunkLength(std::int64_t offset, std::int64_t volume) {
  // With a volume of 6450, offset 6400 fails this test and gets 50 sectors.
  if (offset + kChunkSectors <= volume) return kChunkSectors;
  return static_cast<std::int32_t>(std::max<std::int64_t>(volume - offset, 0));
}

std::int32_t ScaledChunk(std::int32_t i, std::int32_t chunks, std::int32_t least) {
  // Also keeps the divisor below from being zero.
  if (chunks <= least || chunks <= 1) return i;
  // For 100 chunks onto 50, chunk 50 maps to 24 and chunk 99 to 49.
  return static_cast<std::int32_t>(static_cast<std::int64_t>(i) * (least - 1) / (chunks - 1));
}

std::int32_t DiskCopyPosition(std::int32_t i) { return i + 2; }

std::int32_t DiskCopyPercent(std::int32_t i, std::int32_t chunks) {
  return ScaledChunk(i, chunks, kDiskChunks) * 2 + 2;
}

std::int32_t TypedCopyPosition(std::int32_t i) { return i + 2; }

std::int32_t TypedCopyPercent(std::int32_t i, std::int32_t chunks) {
  return 100 * ScaledChunk(i, chunks, kTypedChunks) / kTypedChunks;
}

std::int64_t IsoSectors(std::int64_t length) { return length / kSectorBytes + 1; }

std::int64_t IsoBlocks(std::int64_t iso_sectors, std::int32_t block_sectors) {
  if (block_sectors <= 0) return 0;
  return iso_sectors / block_sectors + 1;
}

bool IsoFitsRoom(std::int64_t iso_blocks, std::int64_t total_blocks, std::int32_t block_sectors) {
  if (block_sectors <= 0) return false;
  // With 4096 blocks of 256 sectors the room is 3968 - 4 = 3964, so at most 3963 blocks pass.
  const std::int64_t room =
      total_blocks * kRoomNumerator / kRoomDenominator - kRoomReserveSectors / block_sectors;
  return iso_blocks < room;
}

std::int64_t CdWriteSectors(std::int64_t iso_blocks, std::int32_t block_sectors) {
  const std::int64_t sectors = iso_blocks * std::max(block_sectors, 0);
  // 3 blocks of 100 sectors make 300, rounded up to 384.
  return (sectors + kChunkSectors - 1) / kChunkSectors * kChunkSectors;
}

std::int64_t IsoBufferSectors(std::int64_t iso_sectors, std::int64_t write_sectors) {
  // Large blocks can outgrow the slack: 1000 ISO sectors in one 2048-sector block need 2048, not
  // 1512.
  return std::max(iso_sectors + kIsoBufferSlackSectors, write_sectors);
}

}  // namespace format
