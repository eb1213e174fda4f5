// FlashMap: what a run found out about a disk's raw blocks, kept with the slot's record after
// the run for the disk information dialog: one bit per block for bad blocks and one for weak
// blocks (blocks that read back with bit errors the ECC limit still allows). Chip i block b is
// bit i x blocks_per_chip + b.
#pragma once

#include <cstdint>
#include <vector>

namespace engine {

// The run's bad-block map entries: a block the run found bad, or good.
inline constexpr std::int32_t kMapBad = 0;
inline constexpr std::int32_t kMapGood = 1;

class FlashMap {
 public:
  FlashMap() = default;
  FlashMap(std::int32_t chips, std::int32_t blocks_per_chip);

  // From the run's map of `count` entries (kMapBad, kMapGood) and the blocks it saw weak (a
  // block found bad later is bad, not weak).
  static FlashMap FromEntries(std::int32_t chips, std::int32_t blocks_per_chip,
                              const std::int32_t* entries, std::size_t count,
                              const FlashMap& weak_seen);

  std::int32_t chips() const { return chips_; }
  std::int32_t blocks_per_chip() const { return blocks_per_chip_; }
  std::int64_t blocks() const { return static_cast<std::int64_t>(chips_) * blocks_per_chip_; }

  bool Bad(std::int64_t block) const { return Get(bad_, block); }
  bool Weak(std::int64_t block) const { return Get(weak_, block); }
  void SetBad(std::int64_t block) { Set(bad_, block); }
  void SetWeak(std::int64_t block) { Set(weak_, block); }
  std::int64_t BadCount() const { return Count(bad_); }
  std::int64_t WeakCount() const { return Count(weak_); }

 private:
  bool Get(const std::vector<std::uint64_t>& bits, std::int64_t block) const;
  void Set(std::vector<std::uint64_t>& bits, std::int64_t block);
  static std::int64_t Count(const std::vector<std::uint64_t>& bits);

  std::int32_t chips_ = 0;
  std::int32_t blocks_per_chip_ = 0;
  std::vector<std::uint64_t> bad_;
  std::vector<std::uint64_t> weak_;
};

}  // namespace engine
