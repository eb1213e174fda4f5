#include "platform/ui_channel.h"

namespace platform {

QueuedUiChannel::QueuedUiChannel(Handler handler)
    : handler_(std::move(handler)), ui_thread_(std::this_thread::get_id()) {}

QueuedUiChannel::~QueuedUiChannel() { Close(); }

void QueuedUiChannel::Send(UiMessage message) {
  if (std::this_thread::get_id() == ui_thread_) {
    handler_(message);
    return;
  }
  Pending pending{std::move(message)};
  std::unique_lock lock(mutex_);
  if (closed_) return;
  queue_.push_back(&pending);
  queued_.notify_one();
  handled_.wait(lock, [&] { return pending.done; });
}

std::size_t QueuedUiChannel::Pump() {
  std::size_t count = 0;
  std::unique_lock lock(mutex_);
  while (!queue_.empty()) {
    Pending* pending = queue_.front();
    queue_.pop_front();
    lock.unlock();
    handler_(pending->message);
    lock.lock();
    pending->done = true;
    handled_.notify_all();
    ++count;
  }
  return count;
}

std::size_t QueuedUiChannel::PumpFor(std::chrono::milliseconds timeout) {
  {
    std::unique_lock lock(mutex_);
    queued_.wait_for(lock, timeout, [this] { return !queue_.empty() || woken_ || closed_; });
    woken_ = false;
  }
  return Pump();
}

void QueuedUiChannel::Wake() {
  std::lock_guard lock(mutex_);
  woken_ = true;
  queued_.notify_all();
}

void QueuedUiChannel::Close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  for (Pending* pending : queue_) pending->done = true;
  queue_.clear();
  handled_.notify_all();
  queued_.notify_all();
}

}  // namespace platform
