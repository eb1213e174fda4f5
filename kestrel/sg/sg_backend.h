// The backend for real disks: the sd disks behind the sg driver's nodes (USB disks and disks
// with removable media), each command block carried with SG_IO, hotplug from udev.
#pragma once

#include <mutex>
#include <optional>

#include "kestrel/device_backend.h"
#include "kestrel/sg/sg_system.h"
#include "kestrel/sg/udev_watcher.h"

namespace kestrel::sg {

class CSgBackend final : public CDeviceBackend {
 public:
  // The process's sg system, looked up afresh by every call (see ReplaceSgSystem).
  CSgBackend() = default;
  // A system of its own.
  explicit CSgBackend(SgSystem system) : system_(std::move(system)) {}

  // The sg node names ("sg2") of the candidate disks whose sysfs vendor and model give
  // `firmware_id`, by node number.
  std::vector<std::string> Enumerate(const std::string& firmware_id) override;
  // Opens a node exclusively, and only of a candidate disk whose sysfs vendor and model give
  // `firmware_id`: another disk's node is never opened nor named. A node of such a disk the
  // user may not open is reported once on the debug output, with the remedy; a node another
  // process holds is described from sysfs.
  std::unique_ptr<CCommandChannel> Open(const std::string& id, const std::string& firmware_id,
                                        OpenRefusal& refusal) override;
  using CDeviceBackend::Open;
  std::string Key(const std::string& id) const override;
  bool Watch(Notify notify) override;

 private:
  SgSystem System() const { return system_ ? *system_ : CurrentSgSystem(); }

  const std::optional<SgSystem> system_;
  std::mutex watch_mutex_;
  CUdevWatcher watcher_;
};

}  // namespace kestrel::sg
