#include "kestrel/usb/bulk_only.h"

#include <algorithm>

#include "kestrel/byte_order.h"

namespace kestrel::usb {

bool ParseCommandWrapper(std::span<const std::uint8_t> b, CommandWrapper& out) {
  if (b.size() != kCbwSize || LoadLe32(&b[0]) != kCbwSignature) return false;
  const std::uint8_t cb_length = b[14] & 0x1F;
  if ((b[13] & 0x0F) != 0 || cb_length == 0 || cb_length > kMaxCommandBlock) return false;
  out.tag = LoadLe32(&b[4]);
  out.length = LoadLe32(&b[8]);
  out.to_host = (b[12] & kCbwFlagToHost) != 0;
  out.lun = b[13] & 0x0F;
  out.block = CommandBlock{};
  std::copy_n(&b[15], cb_length, out.block.bytes.begin());
  out.block.length = cb_length;
  return true;
}

std::array<std::uint8_t, kCswSize> EncodeStatusWrapper(std::uint32_t tag, std::uint32_t residue,
                                                       std::uint8_t status) {
  std::array<std::uint8_t, kCswSize> w{};
  StoreLe32(&w[0], kCswSignature);
  StoreLe32(&w[4], tag);
  StoreLe32(&w[8], residue);
  w[12] = status;
  return w;
}

BulkPlan PlanCommand(const CommandWrapper& w, const DecodedCommand& c) {
  BulkPlan p;
  const bool device_none = c.data_length == 0;
  const bool device_in = !device_none && c.direction == DataDirection::kToHost;
  if (w.length == 0) {
    // Hn: only a command without data can be carried out (cases 1, 2, 3).
    p.execute = device_none;
    p.phase_error = !device_none;
    return p;
  }
  if (w.to_host) {
    // Hi: the device sends what it has, at most what the host asked for (cases 4, 5, 6);
    // it wants to send more (7) or to receive (8): phase error. Bulk-in is halted whenever
    // less than the host's length went (short answer, failure, phase error).
    if (device_none || (device_in && c.data_length <= w.length)) {
      p.execute = true;
      p.give = static_cast<std::uint32_t>(c.data_length);
    } else {
      p.phase_error = true;
      p.stall_in = true;
    }
    return p;
  }
  // Ho: the device takes the host's data when it wants at least as much (cases 11, 12, the
  // surplus discarded); without a data phase of its own it halts bulk-out and still carries
  // out the command (9); it wants to send (10) or more than the host sends (13): phase error.
  if (device_none) {
    p.execute = true;
    p.stall_out = true;
  } else if (!device_in && c.data_length <= w.length) {
    p.execute = true;
    p.receive = w.length;
  } else {
    p.phase_error = true;
    p.stall_out = true;
  }
  return p;
}

}  // namespace kestrel::usb
