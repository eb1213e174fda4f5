#include "kestrel/sg/sg_channel.h"

#include <array>

#include "kestrel/sg/access_messages.h"
#include "kestrel/sg/sense_data.h"
#include "kestrel/sg/sg_io_request.h"

namespace kestrel::sg {

CommandResult CSgChannel::Carry(const CommandBlock& block, DataDirection direction,
                                std::span<std::uint8_t> data) {
  std::array<std::uint8_t, kSenseBufferSize> sense{};
  sg_io_hdr_t hdr;
  if (!FillSgIoHeader(hdr, block, direction, data, sense)) return CommandResult{};
  int error = 0;
  {
    std::lock_guard lock(mutex_);
    error = device_->Submit(hdr);
  }
  if (error != 0) {
    if (IsPermissionError(error))
      ReportOnce("raw I/O " + disk_.node.string(), RawIoRefusedText(disk_, block.bytes[0]));
    return CommandResult{};
  }
  return ResultOfSgIo(hdr);
}

}  // namespace kestrel::sg
