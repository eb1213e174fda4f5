#include "kestrel/sim/folder_watcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstring>
#include <string_view>

#include "kestrel/sim/sim_controller.h"

namespace kestrel::sim {

bool CFolderWatcher::Start(const std::filesystem::path& folder, Notify notify) {
  Stop();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (inotify_ < 0 || wake_ < 0 ||
      ::inotify_add_watch(inotify_, folder.c_str(),
                          IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM | IN_ONLYDIR) < 0) {
    Stop();
    return false;
  }
  notify_ = std::move(notify);
  thread_ = std::thread([this] { Loop(); });
  return true;
}

void CFolderWatcher::Stop() {
  if (thread_.joinable()) {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_, &one, sizeof one);
    thread_.join();
  }
  if (inotify_ >= 0) ::close(inotify_);
  if (wake_ >= 0) ::close(wake_);
  inotify_ = wake_ = -1;
  notify_ = nullptr;
}

void CFolderWatcher::Loop() {
  alignas(inotify_event) char buffer[4096];
  const std::string_view prefix = kPlugMarkerPrefix;
  for (;;) {
    pollfd fds[2] = {{inotify_, POLLIN, 0}, {wake_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    const ssize_t n = ::read(inotify_, buffer, sizeof buffer);
    if (n <= 0) continue;
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      if (e->len == 0 || std::string_view(e->name).substr(0, prefix.size()) != prefix) continue;
      if (e->mask & (IN_CREATE | IN_MOVED_TO)) notify_(true);
      else if (e->mask & (IN_DELETE | IN_MOVED_FROM)) notify_(false);
    }
  }
}

}  // namespace kestrel::sim
