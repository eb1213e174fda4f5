#include "kestrel/sim/sim_backend.h"

#include "kestrel/sim/sim_channel.h"

namespace kestrel::sim {

std::vector<std::string> CSimBackend::Enumerate() {
  std::vector<std::string> ids;
  for (auto n : folder_.Plugged()) ids.push_back(std::to_string(n));
  return ids;
}

std::unique_ptr<CCommandChannel> CSimBackend::Open(const std::string& id) {
  std::uint64_t n = 0;
  if (!ParseNumber(id, 0xFFFFFFFFu, n)) return nullptr;
  std::string error;
  auto controller = folder_.Open(static_cast<std::uint32_t>(n), error);
  if (!controller || !controller->State().Plugged().load()) return nullptr;
  return std::make_unique<CSimChannel>(std::move(controller));
}

bool CSimBackend::Watch(Notify notify) {
  std::lock_guard lock(watch_mutex_);
  if (!notify) {
    watcher_.Stop();
    return true;
  }
  return watcher_.Start(folder_.Root(), std::move(notify));
}

}  // namespace kestrel::sim
