// The host side of the device-time model: a bus (a USB host controller with the hubs behind
// it) that carries the transfers of every disk plugged into it. Its bandwidth is shared: one
// command's transfer holds the bus for its command overhead (the command and status packets)
// and its bytes at the bus's rate, and data transfers queue behind each other in the order they
// are ready. Each disk has at most one command under way, so the queue serves the disks of a
// bus in turn, and a bus that is never idle while a transfer waits carries exactly its rate. A
// command without data (an erase, a mode change) is not held behind the queued transfers, as
// the host controller interleaves its few packets with theirs; its packets still take their
// share of the bus.
//
// A disk plugged without a bus number has a bus of its own. Disks plugged with the same
// number share one bus, whichever processes serve them (the station's one process, or the USB
// front's process per disk): the bus's queue is one moment, the steady clock's (system-wide)
// time at which the transfers booked so far have crossed, kept in a small file "bus-N.clock"
// of the simulator's folder that every process maps shared and moves forward with a
// compare-and-swap. There is no lock, so a process killed or stopped at any point holds
// nothing: what it had booked stays booked (at most one command per disk) and the others go
// on. The bus's figures are a file "bus-N", read by a process when it opens the first of the
// bus's disks.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kestrel/sim/disk_description.h"

namespace kestrel::sim {

struct BusFigures {
  std::uint32_t rate_kbs = 40000;  // what the bus carries for all its disks, 1000 bytes/s
  std::uint32_t command_us = 20;   // bus time of one command's command and status packets
  friend bool operator==(const BusFigures&, const BusFigures&) = default;
};

// Bus time of one command moving `bytes`, in microseconds (rounded up).
std::uint64_t BusMicroseconds(const BusFigures& f, std::uint64_t bytes);

// The text form of a bus file (KEY=VALUE lines) and its parser (no value and `error` set
// when damaged or out of range).
std::string FormatBusFigures(const BusFigures& f);
std::optional<BusFigures> ParseBusFigures(std::string_view text, std::string& error);

// The bus file of bus `number` in the simulator's folder `root`.
std::filesystem::path BusFile(const std::filesystem::path& root, std::uint32_t number);
// Writes the figures of bus `number` (replacing the file whole); false with `error`.
bool WriteBusFigures(const std::filesystem::path& root, std::uint32_t number, const BusFigures& f,
                     std::string& error);
// The figures of bus `number`: its file, or the defaults when it has none (or for kOwnBus);
// no value and `error` when the file is damaged.
std::optional<BusFigures> ReadBusFigures(const std::filesystem::path& root, std::uint32_t number,
                                         std::string& error);

// The file a bus's queue is shared through: its moment counts in the steady clock of one
// boot of the machine, so a file left by an earlier boot (or damaged) is started afresh.
struct BusClockFile {
  char magic[8];            // kBusClockMagic
  std::uint32_t version;    // kBusClockVersion
  std::uint32_t reserved;   // 0
  char boot_id[40];         // the kernel's boot_id of the boot the moment belongs to, NUL-padded
  std::int64_t free_at_ns;  // steady clock, ns: when the transfers booked so far have crossed
};
static_assert(sizeof(BusClockFile) == 64);
static_assert(offsetof(BusClockFile, free_at_ns) % 8 == 0);
inline constexpr char kBusClockMagic[8] = {'K', 'S', 'I', 'M', 'B', 'U', 'S', '1'};
inline constexpr std::uint32_t kBusClockVersion = 1;

// The clock file of bus `number` in the simulator's folder `root`.
std::filesystem::path BusClockPath(const std::filesystem::path& root, std::uint32_t number);
// The running boot's identifier (the kernel's boot_id), as a clock file holds it.
std::string CurrentBootId();

class CBusClock {
 public:
  using Clock = std::chrono::steady_clock;
  // A bus of this process alone.
  explicit CBusClock(const BusFigures& figures);
  // The bus whose queue is `file`, shared by every process that opens it (created, or started
  // afresh when it belongs to another boot or is damaged); null and `error` when it cannot be
  // opened.
  static std::unique_ptr<CBusClock> OpenShared(const std::filesystem::path& file,
                                               const BusFigures& figures, std::string& error);
  ~CBusClock();
  CBusClock(const CBusClock&) = delete;
  CBusClock& operator=(const CBusClock&) = delete;

  const BusFigures& Figures() const { return figures_; }
  // Queues one transfer of `bytes` that can start at `ready`; the moment it has crossed the
  // bus. Pure bookkeeping: nothing waits here.
  Clock::time_point Reserve(Clock::time_point ready, std::uint64_t bytes);

 private:
  CBusClock(const BusFigures& figures, void* map);

  const BusFigures figures_;
  void* const map_ = nullptr;       // the shared file's mapping, or none
  alignas(8) std::int64_t own_free_at_ns_ = 0;  // the queue of a bus of this process alone
  std::int64_t* const free_at_ns_;  // own_free_at_ns_ or the mapped file's
};

// The bus the disk of folder `root` plugged on bus `number` uses in this process: a fresh bus
// of its own for kOwnBus, else the one every disk of that folder and number shares.
std::shared_ptr<CBusClock> BusFor(const std::filesystem::path& root, std::uint32_t number,
                                  std::string& error);

}  // namespace kestrel::sim
