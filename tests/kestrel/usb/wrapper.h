// The command wrapper (CBW) a host sends, built byte by byte for the tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "kestrel/byte_order.h"
#include "kestrel/command_blocks.h"
#include "kestrel/usb/bulk_only.h"

namespace kestrel_usb_test {

inline std::vector<std::uint8_t> Wrapper(std::uint32_t tag, std::uint32_t length,
                                         std::uint8_t flags, std::vector<std::uint8_t> block,
                                         std::uint8_t lun = 0) {
  using namespace kestrel::usb;
  std::vector<std::uint8_t> b(kCbwSize, 0);
  kestrel::StoreLe32(&b[0], kCbwSignature);
  kestrel::StoreLe32(&b[4], tag);
  kestrel::StoreLe32(&b[8], length);
  b[12] = flags;
  b[13] = lun;
  b[14] = static_cast<std::uint8_t>(block.size());
  std::copy(block.begin(), block.end(), b.begin() + 15);
  return b;
}

// The wrapper of a command block of the library's codec.
inline std::vector<std::uint8_t> BlockWrapper(std::uint32_t tag, std::uint32_t length,
                                              std::uint8_t flags, const kestrel::CommandBlock& block) {
  return Wrapper(tag, length, flags,
                 std::vector<std::uint8_t>(block.bytes.begin(), block.bytes.begin() + block.length));
}

}  // namespace kestrel_usb_test
