#include "kestrel/sg/sg_channel.h"

#include <algorithm>
#include <array>

#include "kestrel/command_codec.h"
#include "kestrel/sg/access_messages.h"
#include "kestrel/sg/sense_data.h"
#include "kestrel/sg/sg_io_request.h"

namespace kestrel::sg {

namespace {

// A sector transfer re-encoded for a part of its range.
CommandBlock SectorBlock(Operation op, std::uint32_t first, std::uint16_t count) {
  switch (op) {
    case Operation::kRead: return EncodeRead(first, count);
    case Operation::kWrite: return EncodeWrite(first, count);
    case Operation::kReadHidden: return EncodeHidden(kSubReadHidden, first, count);
    default: return EncodeHidden(kSubWriteHidden, first, count);
  }
}

// The controller's own blocks, which only a QM7140 firmware knows.
bool IsControllerBlock(std::uint8_t operation_code) {
  return operation_code == kOpFactoryReload || operation_code == kOpDeviceMode ||
         operation_code == kOpFlash || operation_code == kOpLibrary;
}

bool IsSectorTransfer(Operation op) {
  return op == Operation::kRead || op == Operation::kWrite || op == Operation::kReadHidden ||
         op == Operation::kWriteHidden;
}

}  // namespace

CommandResult CSgChannel::Carry(const CommandBlock& block, DataDirection direction,
                                std::span<std::uint8_t> data) {
  if (disk_.max_transfer == 0 || data.size() <= disk_.max_transfer) return CarryOne(block, direction, data);
  // More than the host adapter moves in one command: sector transfers go in parts (the
  // device sees the same sectors in order), anything else is refused with a word why.
  const DecodedCommand c = DecodeCommand(block, 0);
  const std::uint64_t per_part = disk_.max_transfer / kSectorSize;
  if (!IsSectorTransfer(c.op) || !c.fields_ok || per_part == 0 ||
      data.size() != std::uint64_t{c.count} * kSectorSize) {
    ReportOnce("transfer " + disk_.node.string(), TransferTooLargeProblem(disk_, data.size()));
    return CommandResult{};
  }
  CommandResult total;
  for (std::uint32_t done = 0; done < c.count;) {
    const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(per_part, c.count - done));
    const auto part = data.subspan(std::size_t{done} * kSectorSize, std::size_t{n} * kSectorSize);
    const CommandResult r =
        CarryOne(SectorBlock(c.op, c.address + done, static_cast<std::uint16_t>(n)), direction, part);
    if (!r.Good()) {
      CommandResult failed = r;
      failed.transferred += total.transferred;
      return failed;
    }
    total.delivered = r.delivered;
    total.status = r.status;
    total.transferred += r.transferred;
    done += n;
  }
  return total;
}

CommandResult CSgChannel::CarryOne(const CommandBlock& block, DataDirection direction,
                                   std::span<std::uint8_t> data) {
  std::array<std::uint8_t, kSenseBufferSize> sense{};
  sg_io_hdr_t hdr;
  if (!FillSgIoHeader(hdr, block, direction, data, sense)) return CommandResult{};
  int error = 0;
  {
    std::lock_guard lock(mutex_);
    if (given_up_) return CommandResult{};
    error = device_->Submit(hdr);
    if (error == 0 && RequestTimedOut(hdr)) given_up_ = true;
  }
  if (error != 0) {
    if (IsPermissionError(error))
      ReportOnce("raw I/O " + disk_.node.string(), RawIoRefusedProblem(disk_, block.bytes[0]));
    return CommandResult{};
  }
  const CommandResult r = ResultOfSgIo(hdr);
  // A disk that calls a controller block an unknown operation carries the firmware
  // identifier without the firmware: said once per plugging (the SCSI device is new each time).
  if (IsControllerBlock(block.bytes[0]) && r.delivered && r.status == kStatusCheckCondition &&
      r.sense_key == kSenseIllegalRequest && r.asc == kAscInvalidOpcode)
    ReportOnce("firmware " + disk_.scsi_device.string(), ForeignFirmwareProblem(disk_, block.bytes[0]));
  return r;
}

}  // namespace kestrel::sg
