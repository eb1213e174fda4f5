/*
 * Works out the final test's data and decisions in memory, without any device access. A stamp
 * follows entirely from its sector number and the key, so checking one means building it again and
 * comparing, and no copy of the written data has to be kept. Mix underlies the stamps, the key
 * hash, the sector digest and the phase of the probe grid, so a change to it alters all of them
 * together. PlanProbe turns a capacity into sector ranges, while VolumeStructureEnd parses the
 * partition table and boot sector from raw bytes.
 */
#include "format/verify_rules.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "fatlib/boot_sector.h"

namespace format {
namespace {

constexpr std::size_t kSector = 512;
// Sectors of one transfer of the final test.
constexpr std::uint64_t kTransferSectors = 128;
constexpr std::uint64_t kGolden = 0x9E3779B97F4A7C15ull;
constexpr char kStampMagic[8] = {'Q', 'M', 'V', 'E', 'R', 'I', 'F', 'Y'};

// The SplitMix64 finaliser: a bijection that spreads every input bit over the output.
std::uint64_t Mix(std::uint64_t z) {
  // The addition matters for an input of 0, which the shifts and multiplications alone would leave
  // at 0.
  z += kGolden;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

std::uint64_t Load64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  // Starts at the highest byte so that p[0] ends up lowest: the value is little-endian on any
  // host, matching Store64.
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
void Store64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t Load16(const std::uint8_t* p) { return p[0] | (std::uint32_t{p[1]} << 8); }
std::uint32_t Load32(const std::uint8_t* p) { return Load16(p) | (Load16(p + 2) << 16); }

// Fills all 512 bytes, so the caller's buffer needs no clearing first. After the 40 header bytes
// come 59 words of 8 bytes, each the Mix of the one before; the chain starts from the sector
// number combined with the key hash.
void StampOne(std::uint8_t* s, std::uint64_t sector, const StampKey& key, std::uint64_t key_hash) {
  std::memcpy(s, kStampMagic, sizeof kStampMagic);
  Store64(s + 8, sector);
  Store64(s + 16, key.nonce);
  std::memcpy(s + 24, key.serial.data(), key.serial.size());
  std::uint64_t state = Mix(sector ^ key_hash);
  for (std::size_t at = kStampHeaderBytes; at < kSector; at += 8) {
    state = Mix(state);
    Store64(s + at, state);
  }
}

// Mixes between the nonce and the two serial halves so that their order counts. Callers compute
// the hash once and pass it to StampOne for each sector.
std::uint64_t KeyHash(const StampKey& key) {
  std::uint64_t h = Mix(key.nonce);
  h = Mix(h ^ Load64(key.serial.data()));
  return Mix(h ^ Load64(key.serial.data() + 8));
}

}  // namespace

VerifyMode VerifyModeFor(std::int32_t mode) {
  if (mode == 1) return VerifyMode::kQuick;
  if (mode == 2) return VerifyMode::kFull;
  return VerifyMode::kOff;
}

std::uint64_t SectorDigest(const std::uint8_t* sector) {
  std::uint64_t h = kSector;
  // Mix is a bijection, so two sectors that differ in just one 8-byte word always get different
  // digests; with more differences a collision is possible but very unlikely.
  for (std::size_t at = 0; at < kSector; at += 8) h = Mix(h ^ Load64(sector + at));
  return h;
}

void StampSectors(std::span<std::uint8_t> out, std::uint64_t first, const StampKey& key) {
  const std::uint64_t key_hash = KeyHash(key);
  // Only whole sectors are stamped; a tail shorter than 512 bytes is left untouched.
  for (std::size_t i = 0; i + kSector <= out.size(); i += kSector) {
    StampOne(out.data() + i, first + i / kSector, key, key_hash);
  }
}

std::optional<std::uint64_t> FirstUnstamped(std::span<const std::uint8_t> data, std::uint64_t first,
                                            const StampKey& key) {
  const std::uint64_t key_hash = KeyHash(key);
  std::uint8_t expected[kSector];
  for (std::size_t i = 0; i + kSector <= data.size(); i += kSector) {
    const std::uint64_t sector = first + i / kSector;
    StampOne(expected, sector, key, key_hash);
    if (std::memcmp(expected, data.data() + i, kSector) != 0) return sector;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> StampedSector(const std::uint8_t* sector, const StampKey& key) {
  // Turns ordinary data away before the cost of building a stamp. The sector number is then taken
  // from the data itself, and the full comparison below decides whether it holds.
  if (std::memcmp(sector, kStampMagic, sizeof kStampMagic) != 0) return std::nullopt;
  const std::uint64_t number = Load64(sector + 8);
  std::uint8_t expected[kSector];
  StampOne(expected, number, key, KeyHash(key));
  if (std::memcmp(expected, sector, kSector) != 0) return std::nullopt;
  return number;
}

ProbePlan PlanProbe(std::uint64_t capacity, std::uint64_t formatted_end, std::uint64_t seed) {
  ProbePlan plan;
  const std::uint64_t k = kProbeBlockSectors;
  // With nothing behind the formatted part the plan stays empty: no blocks and a watched run of 0
  // sectors. A capacity of 0 ends here too.
  if (formatted_end >= capacity) return plan;
  const std::uint64_t room = capacity - formatted_end;
  if (room < 2 * k) {
    // No room for a watched run: the sectors behind the image are one block.
    plan.blocks.push_back({formatted_end, room});
    return plan;
  }
  // For 8388608 sectors, 8 x capacity is 67108864 with root 8192, so L is 16384, already a
  // multiple of 128.
  std::uint64_t l = 2 * static_cast<std::uint64_t>(std::ceil(std::sqrt(static_cast<double>(k * capacity))));
  l = (l + kTransferSectors - 1) / kTransferSectors * kTransferSectors;
  // The watched run and at least the last block fit.
  l = std::min(l, room - k);
  plan.stride = l;
  plan.watch = {formatted_end, l};
  const std::uint64_t last = capacity - k;
  // The first block starts 1 to L - k sectors behind the watched run (never at its end, so
  // that a window of L sectors starting behind the first block holds it), or with no room for
  // a grid the last block is the only one.
  const std::uint64_t phase = l > k ? 1 + Mix(seed) % (l - k) : 1;
  // The condition keeps every grid block wholly in front of the last one, so the list is sorted
  // without overlaps. With formatted_end 10000, L 16384 and phase 100, blocks start at 26484,
  // 42868 and so on.
  for (std::uint64_t at = formatted_end + l + phase; at + k <= last; at += l) plan.blocks.push_back({at, k});
  plan.blocks.push_back({last, k});
  return plan;
}

std::optional<std::uint64_t> VolumeStructureEnd(std::span<const std::uint8_t> head) {
  namespace b = fatforge::boot;
  if (head.size() < kSector || head[b::kSignature] != 0x55 || head[b::kSignature + 1] != 0xAA)
    return std::nullopt;
  // The first partition of the MBR: start sector at offset 8 of its entry.
  const std::uint64_t start = Load32(head.data() + b::kPartitionTable + 8);
  // The boot sector must lie wholly inside `head` before a pointer to it is formed: start 63 needs
  // 64 x 512 = 32768 bytes. A start of 0 makes sector 0 itself the boot sector.
  if ((start + 1) * kSector > head.size()) return std::nullopt;
  const std::uint8_t* bs = head.data() + start * kSector;
  if (Load16(bs + b::kBytesPerSector) != kSector || bs[b::kSignature] != 0x55 ||
      bs[b::kSignature + 1] != 0xAA)
    return std::nullopt;
  const std::uint64_t per_cluster = bs[b::kSectorsPerCluster];
  const std::uint64_t reserved = Load16(bs + b::kReservedSectors);
  const std::uint64_t fats = bs[b::kFatCount];
  const std::uint64_t fat16 = Load16(bs + b::kSectorsPerFat16);
  // A 16-bit FAT size of 0 marks FAT32, whose size stands in the 32-bit field.
  const bool fat32 = fat16 == 0;
  const std::uint64_t per_fat = fat32 ? Load32(bs + b::kSectorsPerFat32) : fat16;
  const std::uint64_t root_sectors =
      (std::uint64_t{Load16(bs + b::kRootEntries)} * 32 + kSector - 1) / kSector;
  if (per_cluster == 0 || reserved == 0 || fats == 0 || per_fat == 0) return std::nullopt;
  std::uint64_t end = start + reserved + fats * per_fat + root_sectors;
  if (fat32) {
    const std::uint64_t root_cluster = Load32(bs + b::kRootCluster);
    if (root_cluster < 2) return std::nullopt;
    // Data clusters are numbered from 2, so a root directory in cluster 2 adds one cluster. `end`
    // already includes the partition's start and thus counts from the disk's first sector.
    end += (root_cluster - 1) * per_cluster;
  }
  return end;
}

}  // namespace format
