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
// number share one bus within a process (the station's, or the USB front's); the bus's figures
// are a file "bus-N" in the simulator's folder, read when the first of its disks is opened.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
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

class CBusClock {
 public:
  using Clock = std::chrono::steady_clock;
  explicit CBusClock(const BusFigures& figures) : figures_(figures) {}
  const BusFigures& Figures() const { return figures_; }
  // Queues one transfer of `bytes` that can start at `ready`; the moment it has crossed the
  // bus. Pure bookkeeping: nothing waits here.
  Clock::time_point Reserve(Clock::time_point ready, std::uint64_t bytes);

 private:
  const BusFigures figures_;
  std::mutex mutex_;
  Clock::time_point free_at_{};
};

// The bus the disk of folder `root` plugged on bus `number` uses in this process: a fresh bus
// of its own for kOwnBus, else the one every disk of that folder and number shares.
std::shared_ptr<CBusClock> BusFor(const std::filesystem::path& root, std::uint32_t number,
                                  std::string& error);

}  // namespace kestrel::sim
