// What a DeviceHandle points at: one open device.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "kestrel/command_channel.h"

struct KestrelDevice {
  std::unique_ptr<kestrel::CCommandChannel> channel;
  std::uint32_t block_bytes = 0;  // raw block size, from the device information
  std::string name;
  std::string node;
};
