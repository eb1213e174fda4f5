// The final test's decisions as pure functions: its modes, the digest by which a sector read
// back is compared with what the format stage wrote, the position-stamped sectors the
// capacity probe writes, the positions it samples, and how far a volume's structures reach.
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
// Probe blocks at random positions, besides the fixed ones.
inline constexpr int kRandomProbes = 32;
// The capacity's binary fractions probed: C x j / 16 for j = 1 .. 15.
inline constexpr int kCapacityFractions = 16;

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

struct SectorRange {
  std::uint64_t first = 0;
  std::uint64_t count = 0;
  friend bool operator==(const SectorRange&, const SectorRange&) = default;
};

// The capacity probe's blocks on a disk of `capacity` sectors, sorted and merged where they
// touch: both ends; one across every power-of-two sector boundary, counted from the start and
// from the end; one across every sixteenth of the capacity; kRandomProbes drawn from `seed`.
// A controller that wraps at a power of two, at a sixteenth of its capacity, or at its
// capacity less a power of two (a probe block at least) maps one of them onto another.
std::vector<SectorRange> ProbeRanges(std::uint64_t capacity, std::uint64_t seed);

// Sectors from the disk's start that a volume's structures occupy (MBR, reserved sectors,
// FATs, the FAT12/16 root directory, the FAT32 root directory's cluster), read from the first
// sectors of the disk as the format stage wrote them; none when they hold no FAT volume.
std::optional<std::uint64_t> VolumeStructureEnd(std::span<const std::uint8_t> head);

}  // namespace format
