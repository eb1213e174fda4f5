// The process's backend, made from the library settings and made afresh when they change
// (a test or script may point KESTREL_SIM_DIR elsewhere between calls). Open handles keep
// their own channels and are not affected by a change of backend.
#pragma once

#include <memory>
#include <mutex>

#include "kestrel/device_backend.h"
#include "kestrel/library_settings.h"

namespace kestrel {

// The backend the settings name; null for a backend this build does not have, which is
// reported once (ReportOnce) with the name given.
std::shared_ptr<CDeviceBackend> MakeBackend(const LibrarySettings& settings);

class CBackendHolder {
 public:
  static CBackendHolder& Instance();

  // The backend for the current settings (null when there is none).
  std::shared_ptr<CDeviceBackend> Current();
  // Sets (or, with an empty callback, clears) the arrival and removal callback; it follows
  // the backend when the settings change.
  bool SetNotify(CDeviceBackend::Notify notify);

 private:
  std::mutex mutex_;
  LibrarySettings settings_;
  bool made_ = false;
  std::shared_ptr<CDeviceBackend> backend_;
  CDeviceBackend::Notify notify_;
};

}  // namespace kestrel
