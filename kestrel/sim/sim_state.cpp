/*
 * Creates, maps and checks the state file, which is a fixed header followed by a bitmap of erased
 * blocks. Create writes a complete image once; Open validates size and header before handing out
 * an object that owns both mapping and descriptor. After that, changes go straight into the shared
 * mapping through atomic operations, so there is no save step.
 */
#include "kestrel/sim/sim_state.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace kestrel::sim {

namespace {

std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

std::size_t StateFileSize(std::uint64_t total_blocks) {
  // Rounds up to whole 64-bit words: 100 blocks need 2 words, giving 600 + 16 = 616 bytes.
  return kBitmapOffset + static_cast<std::size_t>((total_blocks + 63) / 64) * 8;
}

bool CSimState::Create(const std::filesystem::path& file, std::uint64_t total_blocks,
                       bool write_protect, bool flash_known, std::string& error) {
  std::vector<std::uint8_t> bytes(StateFileSize(total_blocks), 0);
  SimStateHeader h{};
  std::memcpy(h.magic, kStateMagic, sizeof h.magic);
  h.version = kStateVersion;
  h.plugged = 1;
  // Pluggings count from 1, which leaves 0 free to mean no plugging at all.
  h.insertion = 1;
  h.write_protect = write_protect ? 1 : 0;
  h.flash_state = flash_known ? kFlashConfigured : kFlashUnknown;
  h.mode = 3;
  h.total_blocks = total_blocks;
  std::memcpy(bytes.data(), &h, sizeof h);
  auto* words = reinterpret_cast<std::uint64_t*>(bytes.data() + kBitmapOffset);
  // Block 70 is bit 6 of word 1. Bits past the last block stay 0.
  for (std::uint64_t b = 0; b < total_blocks; ++b) words[b / 64] |= std::uint64_t{1} << (b % 64);
  // O_EXCL refuses an existing file, so the state of a disk already in use cannot be overwritten.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = Errno("cannot create " + file.string());
    return false;
  }
  const bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  ::close(fd);
  if (!ok) error = Errno("cannot write " + file.string());
  return ok;
}

std::unique_ptr<CSimState> CSimState::Open(const std::filesystem::path& file,
                                           std::uint64_t total_blocks, std::string& error) {
  const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    error = Errno("cannot open " + file.string());
    return nullptr;
  }
  struct stat st{};
  const std::size_t size = StateFileSize(total_blocks);
  // Checked before mapping, because touching mapped pages beyond the end of a file raises SIGBUS.
  if (::fstat(fd, &st) != 0 || static_cast<std::size_t>(st.st_size) != size) {
    ::close(fd);
    error = file.string() + " has the wrong size";
    return nullptr;
  }
  void* map = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) {
    ::close(fd);
    error = Errno("cannot map " + file.string());
    return nullptr;
  }
  // From here the object owns the mapping and the descriptor, so the failure return below needs no
  // cleanup of its own.
  std::unique_ptr<CSimState> state(new CSimState(map, size, fd));
  const auto* h = state->header_;
  // The block count is compared as well because size alone cannot tell disks apart: 65 and 100
  // blocks both make 616 bytes.
  if (std::memcmp(h->magic, kStateMagic, sizeof h->magic) != 0 || h->version != kStateVersion ||
      h->total_blocks != total_blocks) {
    error = file.string() + " is damaged";
    return nullptr;
  }
  return state;
}

// The bitmap offset of 600 is a multiple of 8, which keeps its words aligned as atomic_ref
// requires.
CSimState::CSimState(void* map, std::size_t size, int fd)
    : map_(map),
      size_(size),
      fd_(fd),
      header_(static_cast<SimStateHeader*>(map)),
      bitmap_(reinterpret_cast<std::uint64_t*>(static_cast<std::uint8_t*>(map) + kBitmapOffset)) {}

CSimState::~CSimState() {
  if (map_) ::munmap(map_, size_);
  if (fd_ >= 0) ::close(fd_);
}

bool CSimState::Intact() {
  if (damaged_.load(std::memory_order_acquire)) return false;
  struct stat st{};
  // A longer file is accepted, since the mapped part still exists. A failing fstat counts as
  // damage.
  if (::fstat(fd_, &st) == 0 && static_cast<std::uint64_t>(st.st_size) >= size_) return true;
  damaged_.store(true, std::memory_order_release);
  return false;
}

// The block number is not range-checked; it must be below the count the file was opened with.
std::atomic_ref<std::uint64_t> CSimState::Word(std::uint64_t block) const {
  return std::atomic_ref<std::uint64_t>(bitmap_[block / 64]);
}

bool CSimState::IsErased(std::uint64_t block) const {
  return (Word(block).load(std::memory_order_acquire) >> (block % 64)) & 1;
}

void CSimState::SetErased(std::uint64_t block, bool erased) {
  const std::uint64_t bit = std::uint64_t{1} << (block % 64);
  // One atomic read-modify-write changes a single bit, so simultaneous updates to the other 63
  // blocks of the word, even from another process, are not lost.
  if (erased)
    Word(block).fetch_or(bit, std::memory_order_acq_rel);
  else
    Word(block).fetch_and(~bit, std::memory_order_acq_rel);
}

}  // namespace kestrel::sim
