#include "platform/ui_channel.h"

#include <iterator>

namespace platform {
namespace {

// How long a sender watches for its last hand-over to be released before it sleeps. A sender
// waits at all only while the window is behind (its hand-over overlaps its own work), and a
// sleeping sender costs the UI thread a wake-up call, which slows it for every worker: the
// watch covers the time the UI thread takes for a round of sixteen hand-overs, with room.
constexpr std::chrono::microseconds kSenderSpin{500};
constexpr int kSpinChecksPerClockRead = 64;

}  // namespace

UiHandover& UiHandover::Mine() {
  thread_local UiHandover handover;
  return handover;
}

void UiHandover::Wait() {
  if (released_.load(std::memory_order_acquire)) return;
  const auto spin_end = std::chrono::steady_clock::now() + kSenderSpin;
  for (int i = 1;; ++i) {
    // Yielding, not busy: with more senders than cores the UI thread must get its turn.
    std::this_thread::yield();
    if (released_.load(std::memory_order_acquire)) return;
    if (i % kSpinChecksPerClockRead == 0 && std::chrono::steady_clock::now() >= spin_end) break;
  }
  {
    std::unique_lock wait(mutex_);
    sleeping_ = true;
    released_signal_.wait(wait, [this] { return done_; });
    sleeping_ = false;
  }
  // Release sets `released_` after its last touch of the lock: only then may the record be
  // reused or go.
  while (!released_.load(std::memory_order_acquire)) std::this_thread::yield();
}

void UiHandover::Fill(std::span<UiMessage> messages) {
  Wait();
  // Nobody else touches the record until it is queued again.
  messages_.assign(std::make_move_iterator(messages.begin()), std::make_move_iterator(messages.end()));
  done_ = false;
  released_.store(false, std::memory_order_relaxed);
}

void UiHandover::Release() {
  // The window releases the texts after use.
  messages_.clear();
  {
    std::lock_guard lock(mutex_);
    done_ = true;
    if (sleeping_) released_signal_.notify_one();
  }
  released_.store(true, std::memory_order_release);
}

QueuedUiChannel::QueuedUiChannel(Handler handler)
    : handler_(std::move(handler)), ui_thread_(std::this_thread::get_id()) {}

QueuedUiChannel::~QueuedUiChannel() { Close(); }

void QueuedUiChannel::HandOver(std::span<UiMessage> messages) {
  if (messages.empty()) return;
  if (std::this_thread::get_id() == ui_thread_) {
    for (const UiMessage& m : messages) handler_(m);
    return;
  }
  UiHandover& handover = UiHandover::Mine();
  handover.Fill(messages);
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    if (closed_) {
      handover.Release();
      return;
    }
    queue_.push_back(&handover);
    queued_count_.store(queue_.size(), std::memory_order_release);
    // A UI thread that is awake takes the messages on its next look at the queue.
    wake = ui_waiting_;
  }
  if (wake) queued_.notify_one();
}

std::size_t QueuedUiChannel::Pump() {
  std::size_t count = 0;
  for (;;) {
    std::deque<UiHandover*> batch;
    {
      std::lock_guard lock(mutex_);
      batch.swap(queue_);
      queued_count_.store(0, std::memory_order_release);
    }
    if (batch.empty()) return count;
    for (UiHandover* handover : batch) {
      for (const UiMessage& m : handover->messages()) handler_(m);
      count += handover->messages().size();
      handover->Release();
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
  for (UiHandover* handover : queue_) handover->Release();
  queue_.clear();
  queued_count_.store(0, std::memory_order_release);
  queued_.notify_all();
}

}  // namespace platform
