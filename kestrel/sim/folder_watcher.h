// Watches the simulator's folder with inotify and reports plug markers that appear (an
// arrival) or disappear (a removal), whichever process made the change.
#pragma once

#include <filesystem>
#include <functional>
#include <thread>

namespace kestrel::sim {

class CFolderWatcher {
 public:
  using Notify = std::function<void(bool arrived)>;

  CFolderWatcher() = default;
  ~CFolderWatcher() { Stop(); }
  CFolderWatcher(const CFolderWatcher&) = delete;
  CFolderWatcher& operator=(const CFolderWatcher&) = delete;

  // Starts watching `folder` (created when missing); false when inotify cannot be set up.
  // The callback runs on the watcher's own thread.
  bool Start(const std::filesystem::path& folder, Notify notify);
  // Stops and waits for the thread; safe when not started. Must not be called from the
  // callback.
  void Stop();

 private:
  void Loop();

  int inotify_ = -1;
  int wake_ = -1;  // eventfd that ends the loop
  Notify notify_;
  std::thread thread_;
};

}  // namespace kestrel::sim
