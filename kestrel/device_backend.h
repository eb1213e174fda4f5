// The half of a backend that finds and opens devices and reports their arrival and removal.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kestrel/command_channel.h"

namespace kestrel {

class CDeviceBackend {
 public:
  // Called on a thread of the backend: true for an arrival, false for a removal.
  using Notify = std::function<void(bool arrived)>;

  virtual ~CDeviceBackend() = default;

  // Identifiers of the devices present now, in a stable order.
  virtual std::vector<std::string> Enumerate() = 0;

  // Opens one device by identifier; null when it is gone or cannot be opened.
  virtual std::unique_ptr<CCommandChannel> Open(const std::string& id) = 0;

  // Starts reporting arrivals and removals (replacing an earlier callback); an empty
  // callback stops. False when the notifications cannot be set up.
  virtual bool Watch(Notify notify) = 0;
};

}  // namespace kestrel
