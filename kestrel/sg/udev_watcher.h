// Watches udev for disks that come and go: the "block" subsystem's disks and the
// "scsi_generic" nodes. Events of one plug are gathered (CHotplugBatch) and reported once.
#pragma once

#include <functional>
#include <memory>

#include "kestrel/watch_thread.h"

namespace kestrel::sg {

class CUdevWatcher {
 public:
  using Notify = std::function<void(bool arrived)>;

  CUdevWatcher();
  ~CUdevWatcher();
  CUdevWatcher(const CUdevWatcher&) = delete;
  CUdevWatcher& operator=(const CUdevWatcher&) = delete;

  // Starts watching; false when the udev monitor cannot be set up. The callback runs on the
  // watcher's own thread.
  bool Start(Notify notify);
  // Stops the notifications. From any other thread it waits until a callback in progress has
  // returned; from the callback itself it only makes sure no further callback comes.
  void Stop();

 private:
  struct Loop;  // the thread's own monitor and callback, released by the thread's end
  std::unique_ptr<CWatchThread<Loop>> thread_;
};

}  // namespace kestrel::sg
