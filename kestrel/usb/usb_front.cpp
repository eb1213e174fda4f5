#include "kestrel/usb/usb_front.h"

#include <linux/usb/ch9.h>
#include <linux/usb/functionfs.h>

#include <array>
#include <chrono>
#include <cerrno>
#include <thread>
#include <vector>

#include "kestrel/usb/function_fs.h"

namespace kestrel::usb {

namespace {

// Class requests come on the interface: type class, recipient interface.
constexpr std::uint8_t kClassInterfaceIn = USB_DIR_IN | USB_TYPE_CLASS | USB_RECIP_INTERFACE;
constexpr std::uint8_t kClassInterfaceOut = USB_DIR_OUT | USB_TYPE_CLASS | USB_RECIP_INTERFACE;
// Pauses before the next try: of a bulk read while the function is not enabled, of an ep0
// read that failed for another reason than a cancelled request.
constexpr auto kBulkRetry = std::chrono::milliseconds(20);
constexpr auto kControlRetry = std::chrono::milliseconds(20);

}  // namespace

void CUsbFront::NoteRecovery() {
  {
    std::lock_guard lock(mutex_);
    ++recoveries_;
  }
  recovered_.notify_all();
}

std::uint64_t CUsbFront::Recoveries() {
  std::lock_guard lock(mutex_);
  return recoveries_;
}

void CUsbFront::AwaitRecovery(std::uint64_t seen) {
  std::unique_lock lock(mutex_);
  recovered_.wait(lock, [&] { return recoveries_ != seen; });
}

void CUsbFront::ServeControl() {
  std::array<usb_functionfs_event, 4> events{};
  for (;;) {
    const long n = function_.ReadEvents(events);
    if (n == 0) return;
    if (n < 0) {
      // A setup request cancelled by a disconnect or a newer request (EIDRM), a signal:
      // the next read goes on. Only a function that is gone ends the loop.
      if (errno == EBADF || errno == EBADFD || errno == ENODEV) return;
      if (errno != EIDRM && errno != EINTR) std::this_thread::sleep_for(kControlRetry);
      continue;
    }
    for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
      const auto& e = events[i];
      if (e.type == FUNCTIONFS_ENABLE || e.type == FUNCTIONFS_DISABLE) {
        NoteRecovery();
        continue;
      }
      if (e.type != FUNCTIONFS_SETUP) continue;
      const usb_ctrlrequest& r = e.u.setup;
      std::uint8_t byte = 0;
      if (r.bRequestType == kClassInterfaceIn && r.bRequest == kRequestGetMaxLun &&
          r.wValue == 0 && r.wLength >= 1) {
        function_.SetupSend(std::span(&byte, 1));  // one LUN: the highest is 0
      } else if (r.bRequestType == kClassInterfaceOut && r.bRequest == kRequestReset &&
                 r.wValue == 0 && r.wLength == 0) {
        NoteRecovery();
        function_.SetupReceive({});  // the status stage
      } else if (r.bRequestType & USB_DIR_IN) {
        function_.SetupReceive({});  // not known: a stall
      } else {
        function_.SetupSend({});
      }
    }
  }
}

void CUsbFront::SendStatus(std::uint32_t tag, std::uint32_t residue, std::uint8_t status) {
  const auto csw = EncodeStatusWrapper(tag, residue, status);
  function_.WriteIn(csw);
}

void CUsbFront::ServeBulk() {
  // Room for one wrapper and more: a host that sends too much is caught by the length.
  std::vector<std::uint8_t> buf(kHighSpeedPacket);
  for (;;) {
    const long n = function_.ReadOut(buf);
    if (n < 0) {
      // Not enabled, disconnected or reset: try again shortly.
      std::this_thread::sleep_for(kBulkRetry);
      continue;
    }
    ServeCommand(std::span<const std::uint8_t>(buf.data(), static_cast<std::size_t>(n)));
  }
}

void CUsbFront::ServeCommand(std::span<const std::uint8_t> bytes) {
  // A disconnect or reset from here on belongs to this command: it ends it, and a wait for
  // one is over at once when it came already.
  const std::uint64_t arrived = Recoveries();
  // The command belongs to the plugging it came in: never carried out on a disk put back.
  const std::uint32_t insertion = insertion_.load();
  CommandWrapper w;
  if (!ParseCommandWrapper(bytes, w)) {
    // Not a valid, meaningful wrapper: both bulk endpoints stay halted until a reset.
    function_.HaltIn();
    function_.HaltOut();
    AwaitRecovery(arrived);
    return;
  }
  const DecodedCommand c = DecodeCommand(w.block, controller_->BlockBytes());
  const BulkPlan plan = PlanCommand(w, c);
  if (plan.phase_error) {
    if (plan.stall_in) function_.HaltIn();
    if (plan.stall_out) function_.HaltOut();
    SendStatus(w.tag, w.length, kCswPhaseError);
    return;
  }
  if (plan.stall_out) function_.HaltOut();
  std::vector<std::uint8_t> data(w.to_host ? plan.give : static_cast<std::size_t>(c.data_length));
  if (plan.receive > 0) {
    if (!function_.ReadOutAll(data)) return;
    // Data beyond what the command takes is accepted and dropped.
    std::vector<std::uint8_t> surplus(plan.receive - data.size());
    if (!surplus.empty() && !function_.ReadOutAll(surplus)) return;
  }
  const DataDirection direction = data.empty() ? DataDirection::kNone : c.direction;
  const CommandResult r = controller_->Execute(w.block, direction, data, insertion);
  if (!r.delivered) {
    // The device gives no answer at all: no data, no status.
    AwaitRecovery(arrived);
    return;
  }
  // The host that sent the wrapper went away meanwhile: the answer is nobody's.
  if (Recoveries() != arrived) return;
  std::uint32_t moved = r.transferred;
  if (w.to_host && w.length > 0) {
    moved = std::min<std::uint32_t>(moved, static_cast<std::uint32_t>(data.size()));
    if (moved > 0 && !function_.WriteIn(std::span(data).first(moved))) return;
    // A short answer: the halt tells the host that no more data comes.
    if (moved < w.length) function_.HaltIn();
  }
  SendStatus(w.tag, Residue(w, moved), r.status == kStatusGood ? kCswPassed : kCswFailed);
}

}  // namespace kestrel::usb
