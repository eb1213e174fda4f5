#include "kestrel/open_channels.h"

#include <map>
#include <mutex>

namespace kestrel {

namespace {

struct OpenChannels {
  // Held across a backend's open, so that two threads never both open one device.
  std::mutex mutex;
  std::map<std::string, std::weak_ptr<CCommandChannel>> by_key;
};

OpenChannels& TheOpenChannels() {
  static auto* channels = new OpenChannels;  // outlives handles closed at exit
  return *channels;
}

}  // namespace

std::shared_ptr<CCommandChannel> OpenSharedChannel(CDeviceBackend& backend, const std::string& id,
                                                   OpenRefusal& refusal) {
  OpenChannels& open = TheOpenChannels();
  const std::string key = backend.Key(id);
  std::lock_guard lock(open.mutex);
  for (auto it = open.by_key.begin(); it != open.by_key.end();) {
    if (it->second.expired()) it = open.by_key.erase(it);
    else ++it;
  }
  if (auto it = open.by_key.find(key); it != open.by_key.end()) {
    if (auto existing = it->second.lock(); existing && existing->Current()) return existing;
  }
  std::shared_ptr<CCommandChannel> fresh = backend.Open(id, refusal);
  if (fresh) open.by_key[key] = fresh;
  return fresh;
}

}  // namespace kestrel
