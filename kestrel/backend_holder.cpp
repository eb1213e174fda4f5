#include "kestrel/backend_holder.h"

#include "kestrel/device_problem.h"
#include "kestrel/sg/sg_backend.h"
#include "kestrel/sim/sim_backend.h"

namespace kestrel {

std::shared_ptr<CDeviceBackend> MakeBackend(const LibrarySettings& settings) {
  if (settings.backend == kBackendSim) return std::make_shared<sim::CSimBackend>(settings.sim_dir);
  if (settings.backend == kBackendSg) return std::make_shared<sg::CSgBackend>();
  DeviceProblem problem;
  problem.kind = DeviceProblemKind::kNoBackend;
  problem.text = "kestrel: no backend \"" + settings.backend + "\" (BACKEND= of " + kSettingsFile +
                 " or KESTREL_BACKEND; known: " + kBackendSim + ", " + kBackendSg + "): no devices are served";
  problem.node = settings.backend;
  ReportOnce("backend " + settings.backend, std::move(problem));
  return nullptr;
}

CBackendHolder& CBackendHolder::Instance() {
  // Never destroyed: the watcher thread must not outlive a destroyed holder at exit.
  static auto* holder = new CBackendHolder;
  return *holder;
}

// The lock is never held while a watcher is started or stopped: stopping waits for a
// callback in progress, and that callback may itself call into the library.
std::shared_ptr<CDeviceBackend> CBackendHolder::Current() {
  std::shared_ptr<CDeviceBackend> old, made;
  CDeviceBackend::Notify notify;
  {
    std::lock_guard lock(mutex_);
    const LibrarySettings now = CurrentSettings();
    if (made_ && now == settings_) return backend_;
    old = backend_;
    settings_ = now;
    made_ = true;
    backend_ = made = MakeBackend(now);
    notify = notify_;
  }
  if (old && notify) old->Watch(nullptr);
  if (made && notify) made->Watch(notify);
  return made;
}

bool CBackendHolder::SetNotify(CDeviceBackend::Notify notify) {
  auto backend = Current();
  {
    std::lock_guard lock(mutex_);
    notify_ = notify;
  }
  if (!backend) return !notify;
  return backend->Watch(std::move(notify));
}

}  // namespace kestrel
