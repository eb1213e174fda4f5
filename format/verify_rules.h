// The final test's decisions as pure functions: its modes, the digest by which a sector read
// back is compared with what the format stage wrote, the position-stamped sectors the
// capacity probe writes, where it writes and watches, and how far a volume's structures reach.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace format {

// [VERIFY] MODE: 1 quick, 2 full; any other value leaves the final test out.
enum class VerifyMode { kOff, kQuick, kFull };
VerifyMode VerifyModeFor(std::int32_t mode);

// Sectors of one probe block.
inline constexpr std::uint32_t kProbeBlockSectors = 8;

// A 64-bit digest of one 512-byte sector.
std::uint64_t SectorDigest(const std::uint8_t* sector);

// What makes a probe's sectors unique to this disk and this run.
struct StampKey {
  std::uint64_t nonce = 0;
  std::array<std::uint8_t, 16> serial{};  // the disk's serial text, zero-padded
};
// Bytes 0..7 "QMVERIFY", 8..15 the sector number, 16..23 the nonce, 24..39 the serial, then
// bytes that follow from the three, so that every sector of every disk and run differs.
inline constexpr std::size_t kStampHeaderBytes = 40;
void StampSectors(std::span<std::uint8_t> out, std::uint64_t first, const StampKey& key);
// The first sector of `data` (which holds the sectors from `first` on) that is not its
// stamp; none when all are.
std::optional<std::uint64_t> FirstUnstamped(std::span<const std::uint8_t> data, std::uint64_t first,
                                            const StampKey& key);

// The sector number a sector read back carries when it is whole one of this key's stamps;
// none when it is not (a stamp found where another sector should be tells where it was
// written, and so where the disk wraps).
std::optional<std::uint64_t> StampedSector(const std::uint8_t* sector, const StampKey& key);

struct SectorRange {
  std::uint64_t first = 0;
  std::uint64_t count = 0;
  friend bool operator==(const SectorRange&, const SectorRange&) = default;
};

// The capacity probe on a disk of `capacity` sectors whose format stage wrote every sector
// below `formatted_end` (the formatted image, read back against what was written):
//   - `watch`, the L sectors from `formatted_end` on, read before the stamps are written and
//     again after, and never written: their second read must equal the first;
//   - `blocks`, stamped blocks of kProbeBlockSectors from the end of `watch` to the capacity's
//     end, one every `stride` = L sectors (the grid's phase drawn from `seed`), the last one
//     ending at the capacity.
// The probe writes every stamp, then reads back the formatted image, `watch` and the blocks.
//
// Why every wrap is found. A disk that wraps at N < capacity stores sector s at s mod N.
//   (1) N <= capacity - 1 - formatted_end: some stamped sector b and some watched sector a
//       fall on one stored place (b mod N = a mod N), so a stamp shows in the second read of
//       a. If N <= L, the L watched sectors meet every place modulo N. Otherwise the sectors b
//       in [N + formatted_end, N + formatted_end + L) land on the watched sectors b - N. That
//       window starts at formatted_end + L + 1 or later; the first stamped sector is at most
//       formatted_end + 2L - kProbeBlockSectors and stamped sectors are never more than L
//       apart, so the window holds one, or it runs past the capacity and holds the last
//       sector, which is stamped.
//   (2) N > capacity - 1 - formatted_end: the last sector, stamped, lands on
//       capacity - 1 - N, below `formatted_end`: the image reads back otherwise than written.
// A write cache cannot hide (1): the watched sectors are never written, so no cache holds
// them and their second read comes from the flash. It can hide (2), and a stamp read back,
// while it still holds the image's or the probe's writes; without a cache, the stamps read
// back also find a wrap and the writes a disk drops inside the blocks.
struct ProbePlan {
  SectorRange watch;
  std::vector<SectorRange> blocks;  // sorted, apart, behind `watch`
  std::uint64_t stride = 0;         // L
  friend bool operator==(const ProbePlan&, const ProbePlan&) = default;
};
// L: about twice the square root of kProbeBlockSectors x capacity, in whole transfers of
// 128 sectors, so that the watched run (read twice) and the blocks (each read, stamped, read
// and restored) take about the same device time; smaller when the disk has no room for it.
ProbePlan PlanProbe(std::uint64_t capacity, std::uint64_t formatted_end, std::uint64_t seed);

// Sectors from the disk's start that a volume's structures occupy (MBR, reserved sectors,
// FATs, the FAT12/16 root directory, the FAT32 root directory's cluster), read from the first
// sectors of the disk as the format stage wrote them; none when they hold no FAT volume.
std::optional<std::uint64_t> VolumeStructureEnd(std::span<const std::uint8_t> head);

}  // namespace format
