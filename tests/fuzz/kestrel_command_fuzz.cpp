// The simulated controller on any sequence of command blocks and data phases: every block is
// decoded and carried out against a small disk with faults; nothing may read or write outside
// its buffers, and no answer may claim more data than the caller's buffer or the block's own
// data phase holds.
//
// Input: a sequence of commands, each
//   byte 0   bits 0-1 the direction of the data phase (0 none, 1 to host, 2 to device, 3 none);
//            bit 7 flips the write-protect switch before the command
//   byte 1   the block's length (taken modulo kMaxCommandBlock + 1)
//   bytes    the block
//   2 bytes  the data buffer's size (little-endian, at most kMaxData)
//   bytes    the data to the device (as many as the buffer holds, what is left otherwise)
#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kestrel/command_codec.h"
#include "kestrel/sim/sim_controller.h"
#include "kestrel/sim/sim_folder.h"

namespace {

constexpr std::size_t kMaxData = 1 << 16;

struct Disk {
  std::filesystem::path dir;
  std::shared_ptr<kestrel::sim::CSimController> controller;
  std::uint32_t insertion = 0;
  ~Disk() {
    controller.reset();
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
};

Disk& TheDisk() {
  static Disk disk;
  if (disk.controller) return disk;
  {
    Disk& d = disk;
    std::string pattern = (std::filesystem::temp_directory_path() / "kestrel-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    d.dir = pattern;
    kestrel::sim::CSimFolder folder(pattern);
    kestrel::sim::DiskDescription desc;
    desc.chips = 2;
    desc.blocks = 16;
    desc.block_sectors = 4;
    desc.zone_blocks = 16;
    desc.flash_id = std::array<std::uint8_t, 8>{0xEC, 0xD5, 0x55, 0x25, 0xEC, 0xD5, 0x55, 0x25};
    desc.bad = {{0, 3}};
    desc.weak = {{{1, 5}, 6}};
    desc.erase_fail = {{1, 9}};
    std::string error;
    const std::uint32_t n = folder.Plug(desc, error);
    if (n == 0) std::abort();
    d.controller = folder.Open(n, error);
    if (!d.controller) std::abort();
    d.insertion = d.controller->State().Insertion().load();
  }
  return disk;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Disk& disk = TheDisk();
  std::size_t at = 0;
  auto take = [&](std::size_t n) {
    const std::size_t k = std::min(n, size - at);
    const std::uint8_t* p = data + at;
    at += k;
    return std::pair{p, k};
  };
  std::vector<std::uint8_t> buffer;
  while (at + 2 <= size) {
    const std::uint8_t head = data[at++];
    const std::size_t length = data[at++] % (kestrel::kMaxCommandBlock + 1);
    const auto [block_bytes, got] = take(length);
    kestrel::CommandBlock block;
    if (!kestrel::MakeCommandBlock({block_bytes, got}, block)) {
      if (got != 0) std::abort();  // any block of 1 to kMaxCommandBlock bytes can be made
      break;
    }
    std::size_t buffer_size = 0;
    if (at + 2 <= size) {
      buffer_size = (data[at] | std::size_t{data[at + 1]} << 8) % (kMaxData + 1);
      at += 2;
    }
    buffer.assign(buffer_size, 0xA5);
    const auto direction = static_cast<kestrel::DataDirection>((head & 3) == 3 ? 0 : head & 3);
    if (direction == kestrel::DataDirection::kToDevice) {
      const auto [bytes, n] = take(buffer_size);
      if (n > 0) std::memcpy(buffer.data(), bytes, n);
    }
    if (head & 0x80) {
      auto wp = disk.controller->State().WriteProtect();
      wp.store(wp.load() ? 0 : 1);
    }
    const kestrel::DecodedCommand decoded =
        kestrel::DecodeCommand(block, disk.controller->Description().BlockBytes());
    const kestrel::CommandResult r =
        disk.controller->Execute(block, direction, buffer, disk.insertion);
    if (r.transferred > buffer.size()) std::abort();
    if (r.Good() && r.transferred > decoded.data_length) std::abort();
    if (!r.Good() && direction == kestrel::DataDirection::kToHost && r.transferred != 0 &&
        r.status == kestrel::kStatusCheckCondition && r.sense_key == kestrel::kSenseIllegalRequest)
      std::abort();  // a refused block moves nothing
  }
  return 0;
}
