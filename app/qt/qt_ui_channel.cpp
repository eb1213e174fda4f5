#include "app/qt/qt_ui_channel.h"

#include <QMetaObject>
#include <QThread>
#include <chrono>
#include <thread>

CQtUiChannel::CQtUiChannel(Handler handler, QObject* parent)
    : QObject(parent), handler_(std::move(handler)) {}

CQtUiChannel::~CQtUiChannel() { Close(); }

void CQtUiChannel::Send(platform::UiMessage message) {
  if (QThread::currentThread() == thread()) {
    if (!closed_) {
      handler_(message);
      ++handled_;
    }
    return;
  }
  Pending pending;
  pending.message = std::move(message);
  std::unique_lock lock(mutex_);
  if (closed_) return;
  queue_.push_back(&pending);
  queued_.fetch_add(1, std::memory_order_relaxed);
  if (!call_posted_) {
    call_posted_ = true;
    // By name: the call is made inside Qt, so nothing of the sender's stack travels with it.
    QMetaObject::invokeMethod(this, "HandleQueue", Qt::QueuedConnection);
  }
  lock.unlock();
  const auto spin_until = std::chrono::steady_clock::now() + kSenderSpin;
  while (std::chrono::steady_clock::now() < spin_until) {
    if (pending.done.load(std::memory_order_acquire)) return;
    std::this_thread::yield();
  }
  lock.lock();
  pending.sleeping = true;
  pending.done_signal.wait(lock, [&] {
    return pending.done.load(std::memory_order_relaxed) || (closed_ && !pending.taken);
  });
}

void CQtUiChannel::HandleQueue() {
  using Clock = std::chrono::steady_clock;
  std::unique_lock lock(mutex_);
  auto linger_until = Clock::now() + kLinger;
  while (!closed_) {
    if (queue_.empty()) {
      // The senders just released come back within microseconds with their next message;
      // handling it here saves a round through the event loop. Bounded, so the window never
      // waits on a worker; the lock is left alone meanwhile.
      if (Clock::now() >= linger_until) break;
      lock.unlock();
      while (queued_.load(std::memory_order_relaxed) == 0 && Clock::now() < linger_until) {
        std::this_thread::yield();
      }
      lock.lock();
      continue;
    }
    batch_.swap(queue_);
    queued_.store(0, std::memory_order_relaxed);
    for (Pending* p : batch_) p->taken = true;
    lock.unlock();
    for (Pending* p : batch_) {
      if (closed_) break;  // a handler closed the channel: the rest is not handled
      handler_(p->message);
      ++handled_;
    }
    lock.lock();
    for (Pending* p : batch_) {
      // A sleeping sender is woken before it is marked done; a sender that sees done may leave
      // at once and take its record with it.
      if (p->sleeping) p->done_signal.notify_one();
      p->done.store(true, std::memory_order_release);
    }
    batch_.clear();
    linger_until = Clock::now() + kLinger;
  }
  call_posted_ = false;
}

void CQtUiChannel::Close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  for (Pending* p : queue_) p->done_signal.notify_one();
  queue_.clear();
  queued_.store(0, std::memory_order_relaxed);
}
