// The channels this process has open, one per device: every DiskInit that finds a device
// already open in the process (and still the same device: not pulled meanwhile) shares its
// channel instead of opening it a second time. So the handles of one device in one process
// all reach the very device the first one opened, and a backend's exclusive open keeps other
// processes out without keeping this one out.
#pragma once

#include <memory>
#include <string>

#include "kestrel/device_backend.h"

namespace kestrel {

// The process's channel to device `id` of `backend` when it carries `firmware_id`, opened now
// when there is none or the one there no longer reaches the device at that place. Null (with
// `refusal`) when the device cannot be opened; null, and never opened, when it carries
// another identifier.
std::shared_ptr<CCommandChannel> OpenSharedChannel(CDeviceBackend& backend, const std::string& id,
                                                   const std::string& firmware_id,
                                                   OpenRefusal& refusal);

}  // namespace kestrel
