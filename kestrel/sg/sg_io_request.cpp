/*
 * Builds the sg header for one command block and interprets it once the driver has completed it.
 * FillSgIoHeader takes the time-out from the operation the block decodes to and the direction from
 * the data phase; ResultOfSgIo and RequestTimedOut later read the outcome from the same header.
 * The header points to the block, data and sense buffers instead of copying them, so all three
 * must outlive the request.
 */
#include "kestrel/sg/sg_io_request.h"

#include <climits>
#include <cstring>

#include "kestrel/command_codec.h"
#include "kestrel/sg/sense_data.h"

namespace kestrel::sg {

std::uint32_t CommandTimeoutMs(const CommandBlock& block) {
  switch (DecodeCommand(block, 0).op) {
    case Operation::kTestUnitReady:
    case Operation::kRequestSense:
    case Operation::kInquiry:
    case Operation::kReadCapacity:
    case Operation::kModeSense:
    case Operation::kAllowRemoval:
    case Operation::kGetMode:
    case Operation::kFlashState:
    case Operation::kFlashCount:
    case Operation::kFlashType:
    case Operation::kDeviceInfo:
      return kTimeoutQuickMs;
    case Operation::kRead:
    case Operation::kWrite:
    case Operation::kReadRaw:
    case Operation::kProgramRaw:
    case Operation::kEraseRaw:
    case Operation::kReadHidden:
    case Operation::kWriteHidden:
    case Operation::kReadIir:
    case Operation::kWriteIir:
      return kTimeoutTransferMs;
    default:
      // Controller blocks that set the device up, and blocks this library does not know
      // (carried unchanged for the station): time for the controller to reorganise itself.
      return kTimeoutControlMs;
  }
}

int SgDirection(DataDirection direction, std::size_t data_length) {
  if (data_length == 0 || direction == DataDirection::kNone) return SG_DXFER_NONE;
  return direction == DataDirection::kToDevice ? SG_DXFER_TO_DEV : SG_DXFER_FROM_DEV;
}

bool FillSgIoHeader(sg_io_hdr_t& hdr, const CommandBlock& block, DataDirection direction,
                    std::span<std::uint8_t> data, std::span<std::uint8_t> sense) {
  // The header holds the sense size in an unsigned char and the data length in an unsigned int, so
  // a larger size would be cut by the casts below. Testing before the memset keeps hdr untouched
  // on refusal.
  if (block.length == 0 || block.length > kMaxCommandBlock || data.size() > UINT_MAX ||
      sense.size() > UCHAR_MAX)
    return false;
  std::memset(&hdr, 0, sizeof hdr);
  hdr.interface_id = kSgInterfaceId;
  hdr.dxfer_direction = SgDirection(direction, data.size());
  hdr.cmd_len = block.length;
  // The driver only reads the block.
  hdr.cmdp = const_cast<unsigned char*>(block.bytes.data());
  if (hdr.dxfer_direction != SG_DXFER_NONE) {
    hdr.dxfer_len = static_cast<unsigned int>(data.size());
    hdr.dxferp = data.data();
  }
  hdr.mx_sb_len = static_cast<unsigned char>(sense.size());
  hdr.sbp = sense.data();
  hdr.timeout = CommandTimeoutMs(block);
  return true;
}

CommandResult ResultOfSgIo(const sg_io_hdr_t& hdr) {
  CommandResult r;
  const unsigned driver = hdr.driver_status & kDriverStatusMask;
  // kDriverSense only says that sense data came with the answer, so it counts as delivered just
  // like kDriverOk.
  if (hdr.host_status != kHostOk || (driver != kDriverOk && driver != kDriverSense)) return r;
  r.delivered = true;
  r.status = hdr.status;
  if (hdr.status == kStatusCheckCondition && hdr.sbp && hdr.sb_len_wr > 0) {
    // The written length is capped at the buffer's size, so the span never runs past sbp.
    const std::size_t n = hdr.sb_len_wr < hdr.mx_sb_len ? hdr.sb_len_wr : hdr.mx_sb_len;
    const SenseFields f = DecodeSense({hdr.sbp, n});
    r.sense_key = f.key;
    r.asc = f.asc;
  }
  // resid is the part that did not move: 4096 bytes with a resid of 512 give 3584 transferred. A
  // negative resid counts as 0, and one above dxfer_len gives 0 transferred instead of wrapping
  // round.
  const int resid = hdr.resid < 0 ? 0 : hdr.resid;
  r.transferred = hdr.dxfer_direction == SG_DXFER_NONE || static_cast<unsigned>(resid) > hdr.dxfer_len
                      ? 0
                      : hdr.dxfer_len - static_cast<unsigned>(resid);
  return r;
}

bool RequestTimedOut(const sg_io_hdr_t& hdr) {
  return hdr.host_status == kHostTimeOut || (hdr.driver_status & kDriverStatusMask) == kDriverTimeout;
}

}  // namespace kestrel::sg
