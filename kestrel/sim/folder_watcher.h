// Watches the simulator's folder with inotify and reports plug markers that appear (an
// arrival) or disappear (a removal), whichever process made the change.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "kestrel/watch_thread.h"

namespace kestrel::sim {

class CFolderWatcher {
 public:
  using Notify = std::function<void(bool arrived)>;

  CFolderWatcher();
  ~CFolderWatcher();
  CFolderWatcher(const CFolderWatcher&) = delete;
  CFolderWatcher& operator=(const CFolderWatcher&) = delete;

  // Starts watching `folder` (created when missing); false when inotify cannot be set up.
  // The callback runs on the watcher's own thread.
  bool Start(const std::filesystem::path& folder, Notify notify);
  // Stops the notifications. From any other thread it waits until a callback in progress has
  // returned; from the callback itself it only makes sure no further callback comes.
  void Stop();

 private:
  struct Loop;  // the thread's own descriptors and callback, released by the thread's end
  std::unique_ptr<CWatchThread<Loop>> thread_;
};

}  // namespace kestrel::sim
