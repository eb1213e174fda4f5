// The format stage's decisions as pure functions: disk kinds and their image layouts, the
// capacity rule, the copy plan and its progress values, and the CD-ROM area's sizes.
#pragma once

#include <cstdint>

namespace format {

// Sectors of one transfer: 64 KB.
inline constexpr std::int32_t kChunkSectors = 128;
inline constexpr std::int32_t kSectorBytes = 512;
inline constexpr std::int32_t kChunkBytes = kChunkSectors * kSectorBytes;

// FORMAT_TYPE 0 (FormatDisk, and the disk area behind a CD-ROM area): a volume of
// capacity - 1024 sectors in an image of 6400 sectors, copied in at least 50 chunks.
inline constexpr std::uint32_t kDiskImageSectors = 6400;
inline constexpr std::int32_t kDiskReserveSectors = 1024;
inline constexpr std::int32_t kDiskChunks = 50;
// The other kinds (FormatByType): capacity - 512 sectors in an image of 5888 sectors, copied
// in at least 48 chunks.
inline constexpr std::uint32_t kTypedImageSectors = 5888;
inline constexpr std::int32_t kTypedReserveSectors = 512;
inline constexpr std::int32_t kTypedChunks = 48;
// What the typed copy writes at least; a disk that cannot hold it is refused.
inline constexpr std::uint32_t kTypedCopySectors = kTypedChunks * kChunkSectors;
static_assert(kTypedImageSectors <= kTypedCopySectors);
// The disk area behind a CD-ROM area: capacity - 512 sectors in an image of 6400 sectors.
inline constexpr std::int32_t kCdDiskReserveSectors = 512;

// Layout flags for Disk_T: partition at sector 32 (with 32 sectors per track) or at 63.
inline constexpr std::uint8_t kLayoutStart32 = 0x10;
inline constexpr std::uint8_t kLayoutStart63 = 0x20;
inline constexpr std::uint8_t kTrack32 = 32;
inline constexpr std::uint8_t kTrack63 = 63;

// FORMAT_TYPE values with a path of their own.
inline constexpr std::int32_t kFormatTypeDisk = 0;
inline constexpr std::int32_t kFormatTypeBootZip = 2;
inline constexpr std::int32_t kFormatTypeBootHdd = 3;
inline constexpr std::int32_t kFormatTypeCdRom = 4;

// The kinds of FormatByType.
enum class DiskKind { kPlain, kBootZip, kBootHdd, kCdRom };

// FORMAT_TYPE 2, 3 and 4 give their kinds; any other value a plain disk.
DiskKind DiskKindFor(std::int32_t format_type);

// What the library is asked to build for a kind (the CD-ROM kind that fell back builds the
// plain image).
struct ImageLayout {
  std::uint8_t disk_type;        // layout flags
  std::uint8_t sectors_per_track;
  bool system_files;             // the DOS boot file set
};
ImageLayout TypedLayout(DiskKind kind);

// The volume of a disk of `capacity` sectors that keeps `reserve` sectors back; 0 when no
// volume fits (capacity at most the reserve).
std::uint32_t VolumeSectors(std::uint32_t capacity, std::int32_t reserve);
// The first volume size the format library refuses: 32 GB of FAT32.
inline constexpr std::uint32_t kMaxFatVolumeSectors = 67108864;

// Chunks of a copy: every sector of the image the library built, and never fewer than the
// `least` chunks the stage always writes (image sectors are rounded up to whole chunks).
std::int32_t CopyChunks(std::uint64_t image_sectors, std::int32_t least);

// Sectors to write in the chunk at sector `offset` of a volume of `volume` sectors: 128, less
// at the volume's end, 0 when the offset has reached it.
std::int32_t ChunkLength(std::int64_t offset, std::int64_t volume);

// Chunk i of a copy of `chunks` chunks, mapped onto the `least` chunks the progress values
// are defined for (the identity when chunks == least; the last chunk maps to least - 1).
std::int32_t ScaledChunk(std::int32_t i, std::int32_t chunks, std::int32_t least);

// FormatDisk's progress after chunk i of `chunks`: position i + 2 against the range `chunks`,
// and the percentage 2 .. 100 (o / 64 + 2 for the 50 chunks of a 6400-sector image).
std::int32_t DiskCopyPosition(std::int32_t i);
std::int32_t DiskCopyPercent(std::int32_t i, std::int32_t chunks);
// FormatByType's progress after chunk i of `chunks`: position i + 2 against the range
// `chunks`, and the percentage 0 .. 97 ((100 i) / 48 for 48 chunks).
std::int32_t TypedCopyPosition(std::int32_t i);
std::int32_t TypedCopyPercent(std::int32_t i, std::int32_t chunks);

// The CD-ROM area.
// ISO sectors: length div 512 + 1 (the + 1 also for whole sectors).
std::int64_t IsoSectors(std::int64_t length);
// ISO erase blocks: Q div S + 1; 0 when the block size is not positive.
std::int64_t IsoBlocks(std::int64_t iso_sectors, std::int32_t block_sectors);
// True when B blocks fit the room limit of a disk of T blocks of S sectors:
// B < (T x 31) div 32 - 1024 div S. False when S is not positive.
bool IsoFitsRoom(std::int64_t iso_blocks, std::int64_t total_blocks, std::int32_t block_sectors);
// Sectors written into the CD-ROM area: S x B rounded up to whole 128-sector chunks.
std::int64_t CdWriteSectors(std::int64_t iso_blocks, std::int32_t block_sectors);
// Sectors of the ISO buffer: Q + 512, or more when the chunks written reach further, so that
// every chunk lies inside it.
std::int64_t IsoBufferSectors(std::int64_t iso_sectors, std::int64_t write_sectors);

}  // namespace format
