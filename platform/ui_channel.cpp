#include "platform/ui_channel.h"

#include <algorithm>

namespace platform {
namespace {

// How long a sender watches for its answer before it sleeps: the UI thread usually answers
// within microseconds, and a sender that is still awake needs no wake-up call.
constexpr std::chrono::microseconds kSenderSpin{30};
constexpr int kSpinChecksPerClockRead = 64;

}  // namespace

QueuedUiChannel::QueuedUiChannel(Handler handler)
    : handler_(std::move(handler)), ui_thread_(std::this_thread::get_id()) {}

QueuedUiChannel::~QueuedUiChannel() { Close(); }

void QueuedUiChannel::Send(UiMessage message) { SendAll({&message, 1}); }

void QueuedUiChannel::SendAll(std::span<UiMessage> messages) {
  if (messages.empty()) return;
  if (std::this_thread::get_id() == ui_thread_) {
    for (const UiMessage& m : messages) handler_(m);
    return;
  }
  Pending pending;
  pending.messages = messages;
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    queue_.push_back(&pending);
    queued_count_.store(queue_.size(), std::memory_order_release);
    // A UI thread that is awake takes the message on its next look at the queue.
    wake = ui_waiting_;
  }
  if (wake) queued_.notify_one();
  const auto spin_end = std::chrono::steady_clock::now() + kSenderSpin;
  for (int i = 1;; ++i) {
    if (pending.released.load(std::memory_order_acquire)) return;
    // Yielding, not busy: with more senders than cores the UI thread must get its turn.
    std::this_thread::yield();
    if (i % kSpinChecksPerClockRead == 0 && std::chrono::steady_clock::now() >= spin_end) break;
  }
  {
    std::unique_lock wait(pending.mutex);
    pending.handled.wait(wait, [&] { return pending.done; });
  }
  // `pending` lives on this stack: it may go only once the UI thread has let go of it.
  while (!pending.released.load(std::memory_order_acquire)) std::this_thread::yield();
}

void QueuedUiChannel::MarkDone(Pending& pending) {
  {
    std::lock_guard lock(pending.mutex);
    pending.done = true;
    pending.handled.notify_one();
  }
  pending.released.store(true, std::memory_order_release);
}

std::size_t QueuedUiChannel::Pump() {
  std::size_t count = 0;
  for (;;) {
    std::deque<Pending*> batch;
    {
      std::lock_guard lock(mutex_);
      batch.swap(queue_);
      queued_count_.store(0, std::memory_order_release);
    }
    if (batch.empty()) return count;
    for (Pending* pending : batch) {
      for (const UiMessage& m : pending->messages) handler_(m);
      count += pending->messages.size();
      MarkDone(*pending);
    }
  }
}

std::size_t QueuedUiChannel::PumpFor(std::chrono::milliseconds timeout) {
  // Nothing waiting: the UI thread sleeps until a sender or Wake() calls it.
  if (queued_count_.load(std::memory_order_acquire) == 0) {
    std::unique_lock lock(mutex_);
    ui_waiting_ = true;
    queued_.wait_for(lock, timeout, [this] { return !queue_.empty() || woken_ || closed_; });
    ui_waiting_ = false;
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
  for (Pending* pending : queue_) MarkDone(*pending);
  queue_.clear();
  queued_count_.store(0, std::memory_order_release);
  queued_.notify_all();
}

}  // namespace platform
