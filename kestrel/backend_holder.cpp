#include "kestrel/backend_holder.h"

#include "kestrel/sim/sim_backend.h"

namespace kestrel {

std::shared_ptr<CDeviceBackend> MakeBackend(const LibrarySettings& settings) {
  if (settings.backend == kBackendSim) return std::make_shared<sim::CSimBackend>(settings.sim_dir);
  return nullptr;
}

CBackendHolder& CBackendHolder::Instance() {
  // Never destroyed: the watcher thread must not outlive a destroyed holder at exit.
  static auto* holder = new CBackendHolder;
  return *holder;
}

std::shared_ptr<CDeviceBackend> CBackendHolder::CurrentLocked() {
  const LibrarySettings now = CurrentSettings();
  if (made_ && now == settings_) return backend_;
  if (backend_ && notify_) backend_->Watch(nullptr);
  settings_ = now;
  made_ = true;
  backend_ = MakeBackend(now);
  if (backend_ && notify_) backend_->Watch(notify_);
  return backend_;
}

std::shared_ptr<CDeviceBackend> CBackendHolder::Current() {
  std::lock_guard lock(mutex_);
  return CurrentLocked();
}

bool CBackendHolder::SetNotify(CDeviceBackend::Notify notify) {
  std::lock_guard lock(mutex_);
  auto backend = CurrentLocked();
  notify_ = std::move(notify);
  if (!backend) return !notify_;
  return backend->Watch(notify_);
}

}  // namespace kestrel
