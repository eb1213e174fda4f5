#include "kestrel/open_channels.h"

#include <map>
#include <mutex>

namespace kestrel {

namespace {

struct OpenChannels {
  // Held across a backend's open, so that two threads never both open one device.
  std::mutex mutex;
  struct Entry {
    std::weak_ptr<CCommandChannel> channel;
    std::string firmware_id;  // the identifier the device was opened for
  };
  std::map<std::string, Entry> by_key;
};

OpenChannels& TheOpenChannels() {
  static auto* channels = new OpenChannels;  // outlives handles closed at exit
  return *channels;
}

}  // namespace

std::shared_ptr<CCommandChannel> OpenSharedChannel(CDeviceBackend& backend, const std::string& id,
                                                   const std::string& firmware_id,
                                                   OpenRefusal& refusal) {
  OpenChannels& open = TheOpenChannels();
  const std::string key = backend.Key(id);
  std::lock_guard lock(open.mutex);
  for (auto it = open.by_key.begin(); it != open.by_key.end();) {
    if (it->second.channel.expired()) it = open.by_key.erase(it);
    else ++it;
  }
  if (auto it = open.by_key.find(key); it != open.by_key.end()) {
    if (auto existing = it->second.channel.lock(); existing && existing->Current()) {
      // The device open here carries the identifier it was opened for, and no other.
      return it->second.firmware_id == firmware_id ? existing : nullptr;
    }
  }
  std::shared_ptr<CCommandChannel> fresh = backend.Open(id, firmware_id, refusal);
  if (fresh) open.by_key[key] = {fresh, firmware_id};
  return fresh;
}

}  // namespace kestrel
