// A simulated disk served as a USB disk: reads the host's command wrappers from bulk-out,
// hands every command block to the disk's controller (the same firmware model the sim
// backend talks to), moves the data phase and answers with the status wrapper; answers the
// class requests on ep0. A controller that gives no answer (unplugged, stopped answering)
// leaves the host waiting until it resets the device.
//
// A disconnect or a reset ends the command in progress: what it had left to move and its
// status are dropped, so that the next connection starts with a clean bulk pipe.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "kestrel/sim/sim_controller.h"
#include "kestrel/usb/bulk_only.h"
#include "kestrel/usb/usb_function.h"

namespace kestrel::usb {

class CUsbFront {
 public:
  CUsbFront(std::shared_ptr<sim::CSimController> controller, CUsbFunction& function)
      : controller_(std::move(controller)), function_(function) {}

  // The plugging of the disk whose commands are answered (see CSimController::Execute).
  void SetInsertion(std::uint32_t insertion) { insertion_.store(insertion); }

  // The ep0 loop: events and class requests, until the function is closed. A request the
  // host gave up (a setup cancelled by a disconnect) does not end it.
  void ServeControl();
  // The bulk loop, for ever.
  [[noreturn]] void ServeBulk();

  // One command wrapper as read from bulk-out.
  void ServeCommand(std::span<const std::uint8_t> wrapper);

  // How many times the function was enabled, disabled or reset so far.
  std::uint64_t Recoveries();

 private:
  void SendStatus(std::uint32_t tag, std::uint32_t residue, std::uint8_t status);
  // Waits until the host resets the device (class reset, or the function enabled afresh)
  // after the recovery count `seen`; at once when that has happened already.
  void AwaitRecovery(std::uint64_t seen);
  void NoteRecovery();

  std::shared_ptr<sim::CSimController> controller_;
  CUsbFunction& function_;
  std::atomic<std::uint32_t> insertion_{0};
  std::mutex mutex_;
  std::condition_variable recovered_;
  std::uint64_t recoveries_ = 0;
};

}  // namespace kestrel::usb
