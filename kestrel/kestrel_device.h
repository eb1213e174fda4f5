// What a DeviceHandle points at: one open device. Handles to the same device opened in one
// process share its channel (see DiskInit).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "kestrel/command_channel.h"

struct KestrelDevice {
  std::shared_ptr<kestrel::CCommandChannel> channel;
  std::uint32_t block_bytes = 0;  // raw block size, from the device information
  std::string name;
  std::string node;
};
