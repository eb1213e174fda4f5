// UiChannel: synchronous messages from worker threads to the UI thread.
//
// Send() blocks the calling worker until the UI thread has run the handler for the message,
// so messages from one worker arrive in the order sent. The UI thread never waits for a
// worker: it only handles what is queued. Front ends implement the channel on their own
// loop (Qt: a blocking queued call; the console and the tests: QueuedUiChannel).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <thread>

#include "platform/gbk_text.h"

namespace platform {

struct UiMessage {
  std::uint32_t id = 0;     // message number
  std::int32_t slot = 0;    // the sending slot
  std::int64_t value = 0;   // position, range or other number
  GbkText text;             // text messages only; released with the message
};

class UiChannel {
 public:
  using Handler = std::function<void(const UiMessage&)>;
  virtual ~UiChannel() = default;
  // Delivers the message and returns once the UI thread has handled it (or the channel is
  // closed). Called on the UI thread itself, the handler runs at once.
  virtual void Send(UiMessage message) = 0;
  // Delivers the messages in order as one hand-over and returns once the UI thread has handled
  // every one (or the channel is closed): the same as sending them one after another, with one
  // wait instead of one per message. The messages may be moved from.
  virtual void SendAll(std::span<UiMessage> messages) {
    for (UiMessage& m : messages) Send(std::move(m));
  }
};

// A channel whose UI thread is whichever thread constructed it; that thread calls Pump.
class QueuedUiChannel final : public UiChannel {
 public:
  explicit QueuedUiChannel(Handler handler);
  ~QueuedUiChannel() override;

  void Send(UiMessage message) override;
  void SendAll(std::span<UiMessage> messages) override;

  // UI thread: handles every queued message, in arrival order; returns how many.
  std::size_t Pump();
  // UI thread: waits up to `timeout` for a message or a Wake(), then pumps.
  std::size_t PumpFor(std::chrono::milliseconds timeout);
  // Ends a PumpFor wait early (from any thread).
  void Wake();
  // From now on Send returns at once without handling; waiting senders are released.
  void Close();

 private:
  // A waiting sender's messages. Each sender has its own wake-up, so handling one hand-over wakes
  // only its sender (a shared one would wake every waiting worker every time). A sender first
  // watches `released` for a short while: the UI thread usually answers within microseconds,
  // and a sender that has not gone to sleep needs no wake-up call.
  struct Pending {
    std::span<UiMessage> messages;
    std::mutex mutex;
    std::condition_variable handled;
    bool done = false;                  // under `mutex`
    std::atomic<bool> released{false};  // the UI thread's last touch of this object
  };
  static void MarkDone(Pending& pending);

  Handler handler_;
  std::thread::id ui_thread_;
  std::mutex mutex_;
  std::condition_variable queued_;
  std::deque<Pending*> queue_;
  std::atomic<std::size_t> queued_count_{0};  // queue_.size(), readable without the lock
  bool closed_ = false;
  bool woken_ = false;
  bool ui_waiting_ = false;  // the UI thread sleeps in PumpFor (under `mutex_`)
};

}  // namespace platform
