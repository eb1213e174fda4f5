// The half of a backend that carries commands: one open device.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "kestrel/command_blocks.h"

namespace kestrel {

class CCommandChannel {
 public:
  virtual ~CCommandChannel() = default;

  // Carries one command block with its data phase. `data` is the caller's buffer: the device
  // reads from it (kToDevice) or writes into it (kToHost); a data phase that does not fit it
  // is refused before anything moves. Thread-safe; commands to one device are serialised.
  virtual CommandResult Carry(const CommandBlock& block, DataDirection direction,
                              std::span<std::uint8_t> data) = 0;

  // The name by which the operator finds the disk.
  virtual std::string Name() const = 0;

  // The device node of the disk (a real disk's "/dev/sdb"); a disk without one gives its name.
  virtual std::string Node() const { return Name(); }

  // True while the channel still reaches the device that is at its place now: false once
  // that device was pulled, also when another device has since taken its place.
  virtual bool Current() const { return true; }
};

}  // namespace kestrel
