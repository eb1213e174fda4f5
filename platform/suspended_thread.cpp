/*
 * Holds a new thread at a gate until another thread decides its fate. Create starts Main, which
 * waits on the condition variable; Resume lets it run the body, while Join discards a thread still
 * waiting, then resets the gate for another Create.
 */
#include "platform/suspended_thread.h"

#include <system_error>

namespace platform {

SuspendedThread::~SuspendedThread() { Join(); }

bool SuspendedThread::Create(std::function<void()> body) {
  // Held until thread_ is assigned, so Main cannot pass the gate earlier.
  std::unique_lock lock(mutex_);
  if (gate_ != Gate::kNone) return false;
  body_ = std::move(body);
  gate_ = Gate::kSuspended;
  finished_.store(false, std::memory_order_release);
  try {
    thread_ = std::thread(&SuspendedThread::Main, this);
  } catch (const std::system_error&) {
    gate_ = Gate::kNone;
    body_ = nullptr;
    return false;
  }
  return true;
}

bool SuspendedThread::Resume() {
  std::lock_guard lock(mutex_);
  if (gate_ != Gate::kSuspended) return false;
  gate_ = Gate::kResumed;
  cv_.notify_all();
  return true;
}

void SuspendedThread::Join() {
  std::thread thread;
  {
    std::lock_guard lock(mutex_);
    if (gate_ == Gate::kNone) return;
    if (gate_ == Gate::kSuspended) gate_ = Gate::kDiscarded;
    cv_.notify_all();
    // Moved out so that join runs unlocked: Main needs the mutex to leave the gate.
    thread = std::move(thread_);
  }
  if (thread.joinable()) thread.join();
  std::lock_guard lock(mutex_);
  gate_ = Gate::kNone;
  body_ = nullptr;
}

bool SuspendedThread::IsCreated() const {
  std::lock_guard lock(mutex_);
  return gate_ == Gate::kSuspended || gate_ == Gate::kResumed;
}

void SuspendedThread::Main() {
  std::function<void()> body;
  {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return gate_ != Gate::kSuspended; });
    if (gate_ == Gate::kResumed) body = std::move(body_);
  }
  // Runs unlocked, so IsCreated and Resume don't block meanwhile; empty when discarded.
  if (body) body();
  finished_.store(true, std::memory_order_release);
}

}  // namespace platform
