#include "app/qt/qt_ui_channel.h"

#include <QMetaObject>
#include <QThread>
#include <chrono>
#include <thread>

CQtUiChannel::CQtUiChannel(Handler handler, QObject* parent)
    : QObject(parent), handler_(std::move(handler)) {}

CQtUiChannel::~CQtUiChannel() { Close(); }

void CQtUiChannel::Send(platform::UiMessage message) { SendAll({&message, 1}); }

void CQtUiChannel::SendAll(std::span<platform::UiMessage> messages) {
  if (messages.empty()) return;
  if (QThread::currentThread() == thread()) {
    for (const platform::UiMessage& m : messages) {
      if (closed_) break;
      handler_(m);
      ++handled_;
    }
    return;
  }
  Pending pending;
  pending.messages = messages;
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
  pending.sleeping = true;
  pending.done_signal.wait(lock, [&] {
    return pending.done.load(std::memory_order_relaxed) || (closed_ && !pending.taken);
  });
}

void CQtUiChannel::HandleQueue() {
  std::unique_lock lock(mutex_);
  // Senders that arrive while a batch is handled are taken in the next round, without another
  // event; an empty queue ends the call.
  while (!closed_ && !queue_.empty()) {
    batch_.swap(queue_);
    for (Pending* p : batch_) p->taken = true;
    lock.unlock();
    for (Pending* p : batch_) {
      for (const platform::UiMessage& m : p->messages) {
        if (closed_) break;  // a handler closed the channel: the rest is not handled
        handler_(m);
        ++handled_;
      }
    }
    lock.lock();
    for (Pending* p : batch_) {
      // A sleeping sender is woken before it is marked done; a sender that sees done may leave
      // at once and take its record with it.
      if (p->sleeping) p->done_signal.notify_one();
      p->done.store(true, std::memory_order_release);
    }
    batch_.clear();
  }
  call_posted_ = false;
}

void CQtUiChannel::Close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  for (Pending* p : queue_) p->done_signal.notify_one();
  queue_.clear();
}
