// The changing state of one simulated controller, in a small file that every process using the
// disk maps shared: plugged, write-protect switch, command count, flash configuration, device
// mode, and one bit per raw block telling whether the block is erased. Fields are accessed
// atomically, so kestrel-sim in one process and the station in another see each other's
// changes at once. The file is local to the machine and uses the machine's byte order. Every
// use of the mapping is preceded by Intact(): a file cut short under the mapping leaves the
// disk answering nothing, as if unplugged, instead of faulting the process.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace kestrel::sim {

// Flash configuration of the controller (the answer of F5 08).
enum : std::uint32_t {
  kFlashUnknown = 0,         // answers F5 05 with the chips' identification
  kFlashRecordReceived = 1,  // holds a parameter record, not yet applied
  kFlashConfigured = 2,      // knows its flash
};

struct SimStateHeader {
  char magic[8];                 // kStateMagic
  std::uint32_t version;         // kStateVersion
  std::uint32_t plugged;         // 1 while plugged
  std::uint32_t write_protect;   // switch position
  std::uint32_t flash_state;     // kFlash...
  std::uint32_t mode;            // device mode (E0 01)
  std::uint32_t dead;            // 1 once the device stopped answering
  std::uint32_t insertion;       // counts the pluggings; a handle answers only in its own
  std::uint32_t reserved;        // 0
  std::uint64_t commands;        // commands received
  std::uint64_t iir_generation;  // changes with every write to the blocks the IIR may occupy
  std::uint64_t total_blocks;    // blocks covered by the erased bitmap
  std::uint64_t device_us;       // device time the model charged for the commands, in us
  std::uint64_t bus_us;          // time the commands held the disk's bus, in us
  std::uint64_t sim_cpu_ns;      // CPU time the simulator itself spent on the commands
  std::uint8_t record[512];      // the flash parameter record taken by F5 06
};
static_assert(sizeof(SimStateHeader) == 600);
static_assert(offsetof(SimStateHeader, commands) % 8 == 0);
static_assert(offsetof(SimStateHeader, device_us) == 64);

inline constexpr char kStateMagic[8] = {'K', 'S', 'I', 'M', 'S', 'T', '0', '4'};
inline constexpr std::uint32_t kStateVersion = 4;
// The erased bitmap starts at this offset, 64-bit words, bit set = block erased.
inline constexpr std::size_t kBitmapOffset = 600;

class CSimState {
 public:
  ~CSimState();
  CSimState(const CSimState&) = delete;
  CSimState& operator=(const CSimState&) = delete;

  // Creates the file for a new disk: plugged, every block erased.
  static bool Create(const std::filesystem::path& file, std::uint64_t total_blocks,
                     bool write_protect, bool flash_known, std::string& error);
  // Maps an existing file; null (and `error`) when it is missing or damaged.
  static std::unique_ptr<CSimState> Open(const std::filesystem::path& file,
                                         std::uint64_t total_blocks, std::string& error);

  std::atomic_ref<std::uint32_t> Plugged() { return std::atomic_ref(header_->plugged); }
  std::atomic_ref<std::uint32_t> WriteProtect() { return std::atomic_ref(header_->write_protect); }
  std::atomic_ref<std::uint32_t> FlashState() { return std::atomic_ref(header_->flash_state); }
  std::atomic_ref<std::uint32_t> Mode() { return std::atomic_ref(header_->mode); }
  std::atomic_ref<std::uint32_t> Dead() { return std::atomic_ref(header_->dead); }
  std::atomic_ref<std::uint32_t> Insertion() { return std::atomic_ref(header_->insertion); }
  std::atomic_ref<std::uint64_t> Commands() { return std::atomic_ref(header_->commands); }
  std::atomic_ref<std::uint64_t> IirGeneration() { return std::atomic_ref(header_->iir_generation); }
  // Device time of every command carried out so far (whether or not the disk waits for it).
  std::atomic_ref<std::uint64_t> DeviceMicroseconds() { return std::atomic_ref(header_->device_us); }
  // Bus time of every command carried out so far: the share of its bus the disk took.
  std::atomic_ref<std::uint64_t> BusMicroseconds() { return std::atomic_ref(header_->bus_us); }
  // CPU time of the calling threads inside the controller model (its decoding, its files, its
  // clock's waits): what a real disk does not cost the host. Benchmarks split a station's CPU
  // time with it.
  std::atomic_ref<std::uint64_t> SimCpuNanoseconds() { return std::atomic_ref(header_->sim_cpu_ns); }
  // The record bytes; written and read only under the controller's lock.
  std::uint8_t* Record() { return header_->record; }

  bool IsErased(std::uint64_t block) const;
  void SetErased(std::uint64_t block, bool erased);

  // False once the file has become shorter than the mapping (another process cut it): any
  // access to the missing pages would fault, so none may follow. Stays false from then on.
  bool Intact();

 private:
  CSimState(void* map, std::size_t size, int fd);
  std::atomic_ref<std::uint64_t> Word(std::uint64_t block) const;

  void* map_ = nullptr;
  std::size_t size_ = 0;
  int fd_ = -1;  // kept open to learn the file's size
  std::atomic<bool> damaged_{false};
  SimStateHeader* header_ = nullptr;
  std::uint64_t* bitmap_ = nullptr;
};

// Size of the state file of a disk with this many blocks.
std::size_t StateFileSize(std::uint64_t total_blocks);

}  // namespace kestrel::sim
