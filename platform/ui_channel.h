// UiChannel: messages from worker threads to the UI thread, one hand-over at a time.
//
// A worker hands its messages over (HandOver) and goes on with its own work while the UI
// thread handles them. Its next hand-over first waits until the UI thread has handled the
// previous one, so a worker has at most one hand-over in flight: its messages arrive in the
// order sent, and it never runs more than one hand-over ahead of the window. Flush waits for
// the calling thread's last hand-over; a worker flushes before anything that must come after
// the window has seen its messages (the end of its run). Send and SendAll hand over and flush:
// they return once the UI thread has handled the messages. A thread also waits for its last
// hand-over before it ends. The UI thread never waits for a worker: it only handles what is
// queued. Front ends implement the channel on their own loop (Qt: a queued call; the console
// and the tests: QueuedUiChannel).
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
#include <vector>

#include "platform/gbk_text.h"

namespace platform {

struct UiMessage {
  std::uint32_t id = 0;     // message number
  std::int32_t slot = 0;    // the sending slot
  std::int64_t value = 0;   // position, range or other number
  GbkText text;             // text messages only; released with the message
};

// One sender thread's hand-over: the messages it gave a channel, kept until the UI thread has
// handled them. Every thread has one (Mine()), reused for each of its hand-overs; a thread that
// ends waits for its last one first, so the UI thread never handles a record that is gone.
class UiHandover {
 public:
  // The calling thread's record.
  static UiHandover& Mine();

  UiHandover() = default;
  ~UiHandover() { Wait(); }
  UiHandover(const UiHandover&) = delete;
  UiHandover& operator=(const UiHandover&) = delete;

  // Sender: returns once the UI thread (or a closing channel) has let go of the last hand-over.
  void Wait();
  // Sender: waits as Wait does, then takes the messages (moved from) as the next hand-over.
  void Fill(std::span<UiMessage> messages);

  // UI thread: the messages handed over.
  std::span<const UiMessage> messages() const { return messages_; }
  // UI thread, or a channel that closes: the messages are done with (released, handled or
  // not). This is the last touch of the record; its sender may go on at once.
  void Release();

 private:
  std::vector<UiMessage> messages_;
  std::mutex mutex_;
  std::condition_variable released_signal_;
  bool done_ = true;       // under `mutex_`
  bool sleeping_ = false;  // the sender waits on `released_signal_` (under `mutex_`)
  // Set last by Release: a sender that has not gone to sleep needs no wake-up call.
  std::atomic<bool> released_{true};
};

// How a channel wants the senders' progress reports: every one (tests that watch each block),
// or at the pace a person reads (the front ends; platform::CProgressPacer).
enum class ProgressPacing { kEveryReport, kReadingPace };

class UiChannel {
 public:
  using Handler = std::function<void(const UiMessage&)>;
  virtual ~UiChannel() = default;
  // Set by the front end before any sender runs.
  void SetProgressPacing(ProgressPacing pacing) { pacing_.store(pacing, std::memory_order_release); }
  ProgressPacing progress_pacing() const { return pacing_.load(std::memory_order_acquire); }
  // Queues the messages, in order, as one hand-over and returns without waiting for them to
  // be handled; waits first for the calling thread's previous hand-over. Called on the UI
  // thread itself, the handler runs at once. The messages are moved from.
  virtual void HandOver(std::span<UiMessage> messages) = 0;
  // Returns once the UI thread has handled the calling thread's last hand-over (or the
  // channel it went to was closed).
  void Flush() { UiHandover::Mine().Wait(); }
  // Delivers the messages and returns once the UI thread has handled them.
  void SendAll(std::span<UiMessage> messages) {
    HandOver(messages);
    Flush();
  }
  void Send(UiMessage message) { SendAll({&message, 1}); }

 private:
  std::atomic<ProgressPacing> pacing_{ProgressPacing::kEveryReport};
};

// A channel whose UI thread is whichever thread constructed it; that thread calls Pump.
class QueuedUiChannel final : public UiChannel {
 public:
  explicit QueuedUiChannel(Handler handler);
  ~QueuedUiChannel() override;

  void HandOver(std::span<UiMessage> messages) override;

  // UI thread: handles every queued message, in arrival order; returns how many.
  std::size_t Pump();
  // UI thread: waits up to `timeout` for a message or a Wake(), then pumps.
  std::size_t PumpFor(std::chrono::milliseconds timeout);
  // Ends a PumpFor wait early (from any thread).
  void Wake();
  // From now on hand-overs are dropped without handling; what is queued is released unhandled.
  void Close();

 private:
  Handler handler_;
  std::thread::id ui_thread_;
  std::mutex mutex_;
  std::condition_variable queued_;
  std::deque<UiHandover*> queue_;
  std::atomic<std::size_t> queued_count_{0};  // queue_.size(), readable without the lock
  bool closed_ = false;
  bool woken_ = false;
  bool ui_waiting_ = false;  // the UI thread sleeps in PumpFor (under `mutex_`)
};

}  // namespace platform
