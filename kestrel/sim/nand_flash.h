// The NAND model of a simulated disk: raw blocks in a sparse file, an erased bitmap in the
// shared state, and the disk's faults. Programming only clears bits; erasing sets a block to
// 0xFF and gives its space back to the file system, so an erased block costs no disk space.
// Blocks with stuck bits read those bits as stuck whatever was programmed; weak blocks flip a
// given number of bits in every 512-byte sector on every raw read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "kestrel/sim/disk_description.h"
#include "kestrel/sim/sim_state.h"

namespace kestrel::sim {

enum class NandStatus { kOk, kIoError, kEraseFailed };

// How a read sees the flash: as the host's raw read does (weak bits flipped), or as the
// controller's own corrected read does (stuck bits only, which are beyond correction).
enum class ReadView { kRaw, kCorrected };

class CNandFlash {
 public:
  CNandFlash(const DiskDescription& d, CSimState& state, int fd);
  ~CNandFlash();
  CNandFlash(const CNandFlash&) = delete;
  CNandFlash& operator=(const CNandFlash&) = delete;

  // Creates the (empty, sparse) flash file of a new disk.
  static bool CreateFile(const std::filesystem::path& file, const DiskDescription& d,
                         std::string& error);

  std::uint32_t BlockBytes() const { return block_bytes_; }

  // One whole block; `out` and `in` are BlockBytes() long.
  NandStatus Read(BlockAddress a, std::span<std::uint8_t> out, ReadView view);
  NandStatus Program(BlockAddress a, std::span<const std::uint8_t> in);
  NandStatus Erase(BlockAddress a);
  // The first bytes of a block as the controller reads them (stuck bits applied).
  NandStatus Peek(BlockAddress a, std::span<std::uint8_t> out);

 private:
  std::uint64_t Index(BlockAddress a) const { return std::uint64_t{a.chip} * d_.blocks + a.block; }
  std::int64_t Offset(BlockAddress a) const {
    return static_cast<std::int64_t>(Index(a) * block_bytes_);
  }
  void ApplyStuck(BlockAddress a, std::span<std::uint8_t> data, std::size_t from_byte) const;
  void ApplyWeak(BlockAddress a, std::uint32_t bits, std::span<std::uint8_t> data);

  const DiskDescription& d_;
  CSimState& state_;
  int fd_;
  std::uint32_t block_bytes_;
  std::vector<std::uint8_t> scratch_;  // previous content when programming a written block
  std::uint64_t noise_;                // state of the weak-bit generator
};

}  // namespace kestrel::sim
