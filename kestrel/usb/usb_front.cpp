#include "kestrel/usb/usb_front.h"

#include <linux/usb/ch9.h>
#include <linux/usb/functionfs.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <thread>
#include <vector>

namespace kestrel::usb {

namespace {

// Class requests come on the interface: type class, recipient interface.
constexpr std::uint8_t kClassInterfaceIn = USB_DIR_IN | USB_TYPE_CLASS | USB_RECIP_INTERFACE;
constexpr std::uint8_t kClassInterfaceOut = USB_DIR_OUT | USB_TYPE_CLASS | USB_RECIP_INTERFACE;

}  // namespace

void CUsbFront::NoteRecovery() {
  {
    std::lock_guard lock(mutex_);
    ++recoveries_;
  }
  recovered_.notify_all();
}

void CUsbFront::AwaitRecovery() {
  std::unique_lock lock(mutex_);
  const std::uint64_t seen = recoveries_;
  recovered_.wait(lock, [&] { return recoveries_ != seen; });
}

void CUsbFront::ServeControl() {
  const int ep0 = function_.Ep0();
  std::array<usb_functionfs_event, 4> events{};
  for (;;) {
    const ssize_t n = ::read(ep0, events.data(), sizeof events);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    for (std::size_t i = 0; i < static_cast<std::size_t>(n) / sizeof(usb_functionfs_event); ++i) {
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
        [[maybe_unused]] ssize_t w = ::write(ep0, &byte, 1);  // one LUN: the highest is 0
      } else if (r.bRequestType == kClassInterfaceOut && r.bRequest == kRequestReset &&
                 r.wValue == 0 && r.wLength == 0) {
        NoteRecovery();
        [[maybe_unused]] ssize_t w = ::read(ep0, &byte, 0);  // the status stage
      } else if (r.bRequestType & USB_DIR_IN) {
        [[maybe_unused]] ssize_t w = ::read(ep0, &byte, 0);  // wrong direction: a stall
      } else {
        [[maybe_unused]] ssize_t w = ::write(ep0, &byte, 0);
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
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    ServeCommand(std::span<const std::uint8_t>(buf.data(), static_cast<std::size_t>(n)));
  }
}

void CUsbFront::ServeCommand(std::span<const std::uint8_t> bytes) {
  CommandWrapper w;
  if (!ParseCommandWrapper(bytes, w)) {
    // Not a valid, meaningful wrapper: both bulk endpoints stay halted until a reset.
    function_.HaltIn();
    function_.HaltOut();
    AwaitRecovery();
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
  const CommandResult r = controller_->Execute(w.block, direction, data, insertion_.load());
  if (!r.delivered) {
    // The device gives no answer at all: no data, no status.
    AwaitRecovery();
    return;
  }
  std::uint32_t moved = r.transferred;
  if (w.to_host && w.length > 0) {
    moved = std::min<std::uint32_t>(moved, static_cast<std::uint32_t>(data.size()));
    if (moved > 0 && !function_.WriteIn(std::span(data).first(moved))) return;
    if (moved < w.length) function_.HaltIn();
  }
  SendStatus(w.tag, Residue(w, moved), r.status == kStatusGood ? kCswPassed : kCswFailed);
}

}  // namespace kestrel::usb
