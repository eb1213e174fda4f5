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
  pending.done_signal.wait(lock, [&] {
    return pending.done.load(std::memory_order_relaxed) || (closed_ && !pending.taken);
  });
}

void CQtUiChannel::HandleQueue() {
  using Clock = std::chrono::steady_clock;
  std::unique_lock lock(mutex_);
  call_posted_ = false;
  auto linger_until = Clock::now() + kLinger;
  while (!closed_) {
    if (queue_.empty()) {
      // The senders just released come back within microseconds with their next message;
      // handling it here saves a round through the event loop. Bounded, so the window never
      // waits on a worker.
      if (Clock::now() >= linger_until) break;
      lock.unlock();
      std::this_thread::yield();
      lock.lock();
      continue;
    }
    Pending* p = queue_.front();
    queue_.pop_front();
    p->taken = true;
    lock.unlock();
    handler_(p->message);
    lock.lock();
    ++handled_;
    // Wake first, then mark done: a sender that sees done may leave and take the record with it.
    p->done_signal.notify_one();
    p->done.store(true, std::memory_order_release);
    linger_until = Clock::now() + kLinger;
  }
}

void CQtUiChannel::Close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  for (Pending* p : queue_) p->done_signal.notify_one();
  queue_.clear();
}
