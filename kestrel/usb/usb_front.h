// A simulated disk served as a USB disk: reads the host's command wrappers from bulk-out,
// hands every command block to the disk's controller (the same firmware model the sim
// backend talks to), moves the data phase and answers with the status wrapper; answers the
// class requests on ep0. A controller that gives no answer (unplugged, stopped answering)
// leaves the host waiting until it resets the device.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "kestrel/sim/sim_controller.h"
#include "kestrel/usb/bulk_only.h"
#include "kestrel/usb/function_fs.h"

namespace kestrel::usb {

class CUsbFront {
 public:
  CUsbFront(std::shared_ptr<sim::CSimController> controller, CFunctionFs& function)
      : controller_(std::move(controller)), function_(function) {}

  // The plugging of the disk whose commands are answered (see CSimController::Execute).
  void SetInsertion(std::uint32_t insertion) { insertion_.store(insertion); }

  // The ep0 loop: events and class requests, until ep0 fails.
  void ServeControl();
  // The bulk loop, for ever.
  [[noreturn]] void ServeBulk();

  // One command wrapper as read from bulk-out.
  void ServeCommand(std::span<const std::uint8_t> wrapper);

 private:
  void SendStatus(std::uint32_t tag, std::uint32_t residue, std::uint8_t status);
  // Waits until the host resets the device (class reset, or the function enabled afresh).
  void AwaitRecovery();
  void NoteRecovery();

  std::shared_ptr<sim::CSimController> controller_;
  CFunctionFs& function_;
  std::atomic<std::uint32_t> insertion_{0};
  std::mutex mutex_;
  std::condition_variable recovered_;
  std::uint64_t recoveries_ = 0;
};

}  // namespace kestrel::usb
