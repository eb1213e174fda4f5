// SuspendedThread: a thread created suspended and resumed once.
//
// Create() starts an operating-system thread that waits at a gate and never runs the body
// until Resume(). A thread that is never resumed is discarded when the object is destroyed
// (or Discard() is called): it leaves the gate without running the body. Not copyable or
// movable: the waiting thread refers to the object.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace platform {

class SuspendedThread {
 public:
  SuspendedThread() = default;
  ~SuspendedThread();
  SuspendedThread(const SuspendedThread&) = delete;
  SuspendedThread& operator=(const SuspendedThread&) = delete;

  // Creates the suspended thread. False when a thread exists already or the system refused
  // to create one.
  bool Create(std::function<void()> body);
  // Lets the body run. False when there is no suspended thread (never created, already
  // resumed or discarded).
  bool Resume();
  // Ends a thread that was never resumed without running its body; waits for a resumed
  // body to return. Afterwards the object can Create again.
  void Join();

  bool IsCreated() const;
  // True once the body has returned (or the thread was discarded).
  bool IsFinished() const { return finished_.load(std::memory_order_acquire); }

 private:
  enum class Gate { kNone, kSuspended, kResumed, kDiscarded };
  void Main();

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  Gate gate_ = Gate::kNone;
  std::function<void()> body_;
  std::thread thread_;
  std::atomic<bool> finished_{false};
};

}  // namespace platform
