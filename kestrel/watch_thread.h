// CWatchThread: runs a watcher's loop on a thread of its own and stops it.
//
// `Loop` has an eventfd `wake` that its Run() polls beside what it watches, and Run() returns
// when `wake` becomes readable. The loop's state is shared with the thread, so a Stop from
// inside the loop's own callback only wakes the loop and lets the thread free the state when
// the callback returns.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <memory>
#include <thread>

namespace kestrel {

template <class Loop>
class CWatchThread {
 public:
  CWatchThread() = default;
  ~CWatchThread() { Stop(); }
  CWatchThread(const CWatchThread&) = delete;
  CWatchThread& operator=(const CWatchThread&) = delete;

  void Start(std::shared_ptr<Loop> loop) {
    Stop();
    loop_ = std::move(loop);
    thread_ = std::thread([loop = loop_] { loop->Run(); });
  }

  // From any other thread: waits until a callback in progress has returned. From the loop's
  // callback itself: makes sure no further callback comes.
  void Stop() {
    if (!thread_.joinable()) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(loop_->wake, &one, sizeof one);
    if (thread_.get_id() == std::this_thread::get_id())
      thread_.detach();  // the loop ends when the callback returns and frees its own state
    else
      thread_.join();
    loop_.reset();
  }

 private:
  std::shared_ptr<Loop> loop_;
  std::thread thread_;
};

}  // namespace kestrel
