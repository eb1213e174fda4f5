/*
 * Stores raw blocks at fixed offsets in one file and applies the disk's faults on top. The erased
 * bitmap in the shared state decides whether a block's file content counts at all: while a block
 * is marked erased, reads give 0xFF without touching the file. Program clears the mark and Erase
 * sets it. Stuck and weak bits are worked out at read time and never written to the file.
 */
#include "kestrel/sim/nand_flash.h"

#include "kestrel/sim/file_io.h"

#include <fcntl.h>
#include <linux/falloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace kestrel::sim {

namespace {

// Advances the caller's state and returns a mixed value, so equal starting states give equal
// sequences. Stuck bits rely on this to stay in place between reads.
std::uint64_t SplitMix(std::uint64_t& x) {
  std::uint64_t z = (x += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

}  // namespace

CNandFlash::CNandFlash(const DiskDescription& d, CSimState& state, int fd)
    : d_(d), state_(state), fd_(fd), block_bytes_(d.BlockBytes()), noise_(d.number * 7919ull + 1) {}

CNandFlash::~CNandFlash() {
  if (fd_ >= 0) ::close(fd_);
}

bool CNandFlash::CreateFile(const std::filesystem::path& file, const DiskDescription& d,
                            std::string& error) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  // Extending the file by ftruncate allocates no data. With the default geometry, 1 chip of 1024
  // blocks of 131072 bytes, the size is 134217728 bytes.
  if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(d.TotalBlocks() * d.BlockBytes())) != 0) {
    error = "cannot create " + file.string() + ": " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return false;
  }
  ::close(fd);
  return true;
}

void CNandFlash::ApplyStuck(BlockAddress a, std::span<std::uint8_t> data,
                            std::size_t from_byte) const {
  if (!d_.IsBad(a)) return;
  // The stuck cells are fixed for the block: kStuckBitsPerSector per sector, the first half
  // stuck at 0, the second half at 1, at positions drawn from the block's address.
  const std::size_t end = from_byte + data.size();
  for (std::size_t sector = from_byte / 512; sector * 512 < end; ++sector) {
    // A sector number within a block stays below 1024, so it never reaches the index bits shifted
    // up by 20, and each sector of each block gets its own seed.
    std::uint64_t seed = (Index(a) << 20) ^ sector ^ 0x5EEDull;
    for (std::uint32_t i = 0; i < kStuckBitsPerSector; ++i) {
      // Bit 13, for example, lies in byte 1 of the sector with mask 0x20. The draw comes before
      // the range check, so the positions don't depend on which part of the block is asked for.
      const std::uint32_t bit = static_cast<std::uint32_t>(SplitMix(seed) % kBitsPerSector);
      const std::size_t byte = sector * 512 + bit / 8;
      if (byte < from_byte || byte >= end) continue;
      const auto mask = static_cast<std::uint8_t>(1u << (bit % 8));
      auto& cell = data[byte - from_byte];
      // A position drawn in both halves ends up at 1, because the second half is applied later.
      cell = i < kStuckBitsPerSector / 2 ? static_cast<std::uint8_t>(cell & ~mask)
                                         : static_cast<std::uint8_t>(cell | mask);
    }
  }
}

void CNandFlash::ApplyWeak(BlockAddress, std::uint32_t bits, std::span<std::uint8_t> data) {
  // `bits` distinct positions in every sector, new ones on every read.
  std::vector<std::uint32_t> chosen;
  chosen.reserve(bits);
  for (std::size_t sector = 0; sector * 512 < data.size(); ++sector) {
    chosen.clear();
    // Repeated positions are drawn again, since flipping a bit twice would restore it. `bits` must
    // not exceed the 4096 bits of a sector, or the loop could not end.
    while (chosen.size() < bits) {
      const auto bit = static_cast<std::uint32_t>(SplitMix(noise_) % kBitsPerSector);
      if (std::find(chosen.begin(), chosen.end(), bit) == chosen.end()) chosen.push_back(bit);
    }
    for (auto bit : chosen) data[sector * 512 + bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
  }
}

NandStatus CNandFlash::Read(BlockAddress a, std::span<std::uint8_t> out, ReadView view) {
  const std::uint64_t index = Index(a);
  if (state_.IsErased(index))
    std::memset(out.data(), 0xFF, block_bytes_);
  else if (!ReadAt(fd_, out.data(), block_bytes_, Offset(a)))
    return NandStatus::kIoError;
  ApplyStuck(a, out.first(block_bytes_), 0);
  // Weak bits come after the stuck ones, so a raw read may flip a stuck bit too.
  if (view == ReadView::kRaw)
    if (const auto bits = d_.WeakBits(a)) ApplyWeak(a, bits, out.first(block_bytes_));
  return NandStatus::kOk;
}

NandStatus CNandFlash::Peek(BlockAddress a, std::span<std::uint8_t> out) {
  const std::size_t n = std::min<std::size_t>(out.size(), block_bytes_);
  if (state_.IsErased(Index(a)))
    std::memset(out.data(), 0xFF, n);
  else if (!ReadAt(fd_, out.data(), n, Offset(a)))
    return NandStatus::kIoError;
  ApplyStuck(a, out.first(n), 0);
  return NandStatus::kOk;
}

NandStatus CNandFlash::Program(BlockAddress a, std::span<const std::uint8_t> in) {
  const std::uint64_t index = Index(a);
  if (state_.IsErased(index)) {
    // Programming an erased block stores the data as given (0xFF & data == data).
    if (!WriteAt(fd_, in.data(), block_bytes_, Offset(a))) return NandStatus::kIoError;
  } else {
    scratch_.resize(block_bytes_);
    if (!ReadAt(fd_, scratch_.data(), block_bytes_, Offset(a))) return NandStatus::kIoError;
    // Without an erase in between, bits can only go from 1 to 0: 0x3C programmed over 0xF0 leaves
    // 0x30.
    for (std::size_t i = 0; i < block_bytes_; ++i) scratch_[i] &= in[i];
    if (!WriteAt(fd_, scratch_.data(), block_bytes_, Offset(a))) return NandStatus::kIoError;
  }
  // The mark is cleared only after the write succeeded; a failed write to an erased block leaves
  // it reading as 0xFF.
  state_.SetErased(index, false);
  return NandStatus::kOk;
}

NandStatus CNandFlash::Erase(BlockAddress a) {
  if (d_.FailsErase(a)) return NandStatus::kEraseFailed;
  const std::uint64_t index = Index(a);
  if (state_.IsErased(index)) return NandStatus::kOk;
  // Mark first, then punch: a punched range reads as zeros from the file, which would show as
  // programmed data if the mark were not yet set.
  state_.SetErased(index, true);
  // Give the space back; the bitmap alone already makes the block read as 0xFF, so a file
  // system without hole punching only costs space.
  ::fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, Offset(a), block_bytes_);
  return NandStatus::kOk;
}

}  // namespace kestrel::sim
