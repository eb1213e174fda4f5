// What the USB front needs of a USB function: the control endpoint's events and its data
// stage, and the two bulk endpoints with their halts. CFunctionFs implements it over the
// kernel's FunctionFS; a test can stand in for the host.
#pragma once

#include <linux/usb/functionfs.h>

#include <cstdint>
#include <span>

namespace kestrel::usb {

class CUsbFunction {
 public:
  virtual ~CUsbFunction() = default;

  // Waits for the control endpoint's next events; how many were read, 0 when the function is
  // closed, or -1 with errno set.
  virtual long ReadEvents(std::span<usb_functionfs_event> events) = 0;
  // The data stage of the setup request just read: sends `data` to the host (an IN request),
  // or takes `data.size()` bytes from it (an OUT request; none: just the status stage). On a
  // request in the other direction than the transfer, the function stalls the request.
  virtual void SetupSend(std::span<const std::uint8_t> data) = 0;
  virtual void SetupReceive(std::span<std::uint8_t> data) = 0;

  // One read from bulk-out into `buf`; the bytes read, or -1 when the transfer failed or the
  // function is not enabled (disconnected, reset).
  virtual long ReadOut(std::span<std::uint8_t> buf) = 0;
  // Takes exactly buf.size() bytes from bulk-out; false when a transfer failed.
  virtual bool ReadOutAll(std::span<std::uint8_t> buf) = 0;
  // Sends `data` on bulk-in; false when a transfer failed or the function is not enabled.
  virtual bool WriteIn(std::span<const std::uint8_t> data) = 0;
  virtual void HaltIn() = 0;
  virtual void HaltOut() = 0;
};

}  // namespace kestrel::usb
