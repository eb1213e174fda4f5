#include "kestrel/sg/udev_watcher.h"

#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>

#include "kestrel/sg/hotplug_batch.h"

namespace kestrel::sg {

struct CUdevWatcher::Loop {
  udev* context = nullptr;
  udev_monitor* monitor = nullptr;
  int wake = -1;  // eventfd that ends the loop
  Notify notify;

  ~Loop() {
    if (monitor) udev_monitor_unref(monitor);
    if (context) udev_unref(context);
    if (wake >= 0) ::close(wake);
  }

  bool Setup() {
    wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    context = udev_new();
    if (wake < 0 || !context) return false;
    // Events from udev itself arrive after its rules have run, so the node's permissions
    // are already in place when the station opens it.
    monitor = udev_monitor_new_from_netlink(context, "udev");
    return monitor &&
           udev_monitor_filter_add_match_subsystem_devtype(monitor, "block", "disk") >= 0 &&
           udev_monitor_filter_add_match_subsystem_devtype(monitor, "scsi_generic", nullptr) >= 0 &&
           udev_monitor_enable_receiving(monitor) >= 0;
  }

  // True when a Stop has been asked for.
  bool Stopped() const {
    std::uint64_t pending = 0;
    return ::read(wake, &pending, sizeof pending) == sizeof pending;
  }

  void Run() {
    using Clock = std::chrono::steady_clock;
    CHotplugBatch batch;
    Clock::time_point last_event{};
    const int fd = udev_monitor_get_fd(monitor);
    for (;;) {
      int wait = -1;
      if (batch.Pending()) {
        const auto quiet = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - last_event);
        wait = quiet.count() >= kHotplugSettleMs ? 0 : kHotplugSettleMs - static_cast<int>(quiet.count());
      }
      pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
      const int n = ::poll(fds, 2, wait);
      if (n < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents) return;
      if (fds[0].revents & (POLLHUP | POLLNVAL)) return;  // the monitor is gone
      if (fds[0].revents & POLLERR) {
        // Events were lost (the socket's queue overflowed): whatever changed, the station
        // must look again. Reading the error clears it.
        int error = 0;
        socklen_t length = sizeof error;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
        batch.Note("remove");
        batch.Note("add");
        last_event = Clock::now();
        continue;
      }
      if (fds[0].revents & POLLIN) {
        while (udev_device* device = udev_monitor_receive_device(monitor)) {
          if (const char* action = udev_device_get_action(device)) batch.Note(action);
          udev_device_unref(device);
        }
        last_event = Clock::now();
        continue;
      }
      if (n == 0 && batch.Pending()) {
        for (bool arrived : batch.Take()) {
          // A Stop from inside the callback has been asked for: no further callbacks.
          if (Stopped()) return;
          notify(arrived);
        }
      }
    }
  }
};

CUdevWatcher::CUdevWatcher() : thread_(std::make_unique<CWatchThread<Loop>>()) {}
CUdevWatcher::~CUdevWatcher() { Stop(); }

bool CUdevWatcher::Start(Notify notify) {
  Stop();
  auto loop = std::make_shared<Loop>();
  if (!loop->Setup()) return false;
  loop->notify = std::move(notify);
  thread_->Start(std::move(loop));
  return true;
}

void CUdevWatcher::Stop() { thread_->Stop(); }

}  // namespace kestrel::sg
