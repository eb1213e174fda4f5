// The half of a backend that finds and opens devices and reports their arrival and removal.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kestrel/command_channel.h"

namespace kestrel {

// Why Open gave no channel, when the reason matters to the caller.
struct OpenRefusal {
  // Another station (another process) holds the device for its run: it is left untouched.
  bool held_elsewhere = false;
  // Of a device held elsewhere, from what describes it without opening it: the name by which
  // the operator finds it, and its 24-character firmware identifier.
  std::string name;
  std::string firmware_id;
};

class CDeviceBackend {
 public:
  // Called on a thread of the backend: true for an arrival, false for a removal.
  using Notify = std::function<void(bool arrived)>;

  virtual ~CDeviceBackend() = default;

  // Identifiers of the devices present now that carry `firmware_id` (24 characters, padded
  // with blanks), in a stable order. Judged from what describes a device without opening it
  // (the simulated disk's description, sysfs of a real disk): no other device is touched.
  virtual std::vector<std::string> Enumerate(const std::string& firmware_id) = 0;

  // Opens one device by identifier, exclusively: while the channel (or another channel of
  // this process to the same device) lives, no other process opens the device through a
  // backend. A device that does not carry `firmware_id` is never opened, and nothing is said
  // of it. Null when it is gone, foreign or cannot be opened; `refusal` says when another
  // process holds it.
  virtual std::unique_ptr<CCommandChannel> Open(const std::string& id,
                                                const std::string& firmware_id,
                                                OpenRefusal& refusal) = 0;
  std::unique_ptr<CCommandChannel> Open(const std::string& id, const std::string& firmware_id) {
    OpenRefusal refusal;
    return Open(id, firmware_id, refusal);
  }

  // What names the place of device `id` for every backend made for the same settings (a
  // simulated disk's folder, a real disk's node).
  virtual std::string Key(const std::string& id) const = 0;

  // Starts reporting arrivals and removals (replacing an earlier callback); an empty
  // callback stops. False when the notifications cannot be set up.
  virtual bool Watch(Notify notify) = 0;
};

}  // namespace kestrel
