// One FunctionFS function of a configfs gadget, as a USB mass-storage interface of the
// Bulk-Only Transport: the descriptors and strings written to ep0, the two bulk endpoint
// files, and the halts the class needs (FunctionFS halts an endpoint when it is used in the
// wrong direction: reading bulk-in, writing bulk-out).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kestrel/usb/usb_function.h"

namespace kestrel::usb {

// Interface class, subclass and protocol of a USB disk: mass storage, SCSI transparent
// command set, Bulk-Only Transport.
inline constexpr std::uint8_t kClassMassStorage = 0x08;
inline constexpr std::uint8_t kSubclassScsi = 0x06;
inline constexpr std::uint8_t kProtocolBulkOnly = 0x50;
// Packet sizes of a bulk endpoint at full and at high speed.
inline constexpr std::uint16_t kFullSpeedPacket = 64;
inline constexpr std::uint16_t kHighSpeedPacket = 512;

// The descriptor blob ep0 takes first (FunctionFS version 2: full and high speed, one
// interface with bulk-in then bulk-out, so the endpoint files are ep1 and ep2).
std::vector<std::uint8_t> MassStorageDescriptors();
// The strings blob ep0 takes second: US English, the interface's name.
std::vector<std::uint8_t> InterfaceStrings(std::string_view interface_name);

class CFunctionFs final : public CUsbFunction {
 public:
  // Writes the descriptors and strings to `mount`/ep0 and opens the endpoint files; null with
  // `error` when it cannot.
  static std::unique_ptr<CFunctionFs> Open(const std::filesystem::path& mount,
                                           std::string_view interface_name, std::string& error);
  ~CFunctionFs();
  CFunctionFs(const CFunctionFs&) = delete;
  CFunctionFs& operator=(const CFunctionFs&) = delete;

  long ReadEvents(std::span<usb_functionfs_event> events) override;
  void SetupSend(std::span<const std::uint8_t> data) override;
  void SetupReceive(std::span<std::uint8_t> data) override;
  // The bulk endpoints are opened non-blocking: while the function is not enabled a transfer
  // fails at once (EAGAIN) rather than waiting for the next bind, so a transfer of a command
  // that a disconnect interrupted never goes out to the host of the next connection.
  long ReadOut(std::span<std::uint8_t> buf) override;
  bool ReadOutAll(std::span<std::uint8_t> buf) override;
  bool WriteIn(std::span<const std::uint8_t> data) override;
  void HaltIn() override;
  void HaltOut() override;

 private:
  CFunctionFs(int ep0, int in, int out) : ep0_(ep0), in_(in), out_(out) {}
  const int ep0_, in_, out_;
};

// Binds the gadget in configfs folder `gadget` to the first device controller of
// `udc_class` (/sys/class/udc) that takes it; the controller's name, or "" when none is free.
std::string BindToFreeUdc(const std::filesystem::path& gadget,
                          const std::filesystem::path& udc_class = "/sys/class/udc");
// Unbinds it: to the host, the device is unplugged.
void UnbindGadget(const std::filesystem::path& gadget);

}  // namespace kestrel::usb
