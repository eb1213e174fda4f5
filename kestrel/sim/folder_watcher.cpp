/*
 * Turns inotify events on one folder into arrived or removed callbacks for names that start with
 * the plug marker prefix. Start prepares the descriptors and the callback in a Loop and hands it
 * to the thread object, whose thread works on that Loop alone. Run sleeps in poll until either the
 * folder changes or the wake eventfd ends it.
 */
#include "kestrel/sim/folder_watcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "kestrel/sim/sim_controller.h"

namespace kestrel::sim {

struct CFolderWatcher::Loop {
  int inotify = -1;
  int wake = -1;  // eventfd that ends the loop
  Notify notify;

  ~Loop() {
    if (inotify >= 0) ::close(inotify);
    if (wake >= 0) ::close(wake);
  }

  void Run() {
    // Events are read in place through a cast, so the buffer needs the alignment of inotify_event.
    alignas(inotify_event) char buffer[4096];
    const std::string_view prefix = kPlugMarkerPrefix;
    for (;;) {
      pollfd fds[2] = {{inotify, POLLIN, 0}, {wake, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents) return;
      const ssize_t n = ::read(inotify, buffer, sizeof buffer);
      if (n <= 0) continue;
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
        // Step on before the filters below, so that their continue moves to the next event. The
        // name's padding counts in len: a 16-byte header with len 16 advances by 32.
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        if (e->len == 0 || std::string_view(e->name).substr(0, prefix.size()) != prefix) continue;
        const bool arrived = (e->mask & (IN_CREATE | IN_MOVED_TO)) != 0;
        if (!arrived && !(e->mask & (IN_DELETE | IN_MOVED_FROM))) continue;
        // A Stop from inside the callback has been asked for: no further callbacks.
        std::uint64_t pending = 0;
        // The eventfd is non-blocking, so this read fails at once when no stop is pending. A
        // successful read resets the counter and poll would no longer see it, hence the immediate
        // return.
        if (::read(wake, &pending, sizeof pending) == sizeof pending) return;
        notify(arrived);
      }
    }
  }
};

CFolderWatcher::CFolderWatcher() : thread_(std::make_unique<CWatchThread<Loop>>()) {}
CFolderWatcher::~CFolderWatcher() { Stop(); }

bool CFolderWatcher::Start(const std::filesystem::path& folder, Notify notify) {
  Stop();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  auto loop = std::make_shared<Loop>();
  loop->inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  loop->wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (loop->inotify < 0 || loop->wake < 0 ||
      ::inotify_add_watch(loop->inotify, folder.c_str(),
                          IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM | IN_ONLYDIR) < 0)
    return false;
  loop->notify = std::move(notify);
  thread_->Start(std::move(loop));
  return true;
}

void CFolderWatcher::Stop() { thread_->Stop(); }

}  // namespace kestrel::sim
