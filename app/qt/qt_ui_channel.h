// CQtUiChannel: the slot messages' channel on the Qt event loop.
//
// A worker's Send queues the message, asks the UI thread (the thread that made the channel) to
// handle the queue through a queued call, and blocks until its own message has been handled:
// a blocking queued call. One queued call handles everything that arrived meanwhile, so
// sixteen workers cost one event per batch, not per message; SendAll hands several messages of
// one worker over in one go. With nothing queued the UI thread is back in its event loop,
// asleep. Close() releases every waiting sender and makes later sends return at once, so the
// window can wait for its workers to end without waiting on itself.
#pragma once

#include <QObject>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <span>

#include "platform/ui_channel.h"

class CQtUiChannel final : public QObject, public platform::UiChannel {
  Q_OBJECT

 public:
  explicit CQtUiChannel(Handler handler, QObject* parent = nullptr);
  ~CQtUiChannel() override;

  void Send(platform::UiMessage message) override;
  void SendAll(std::span<platform::UiMessage> messages) override;
  // UI thread: from now on nothing more is handled; waiting senders return.
  void Close();

  // Messages handled so far.
  long Handled() const { return handled_; }

 private slots:
  // UI thread: handles everything queued.
  void HandleQueue();

 private:
  struct Pending {
    std::span<platform::UiMessage> messages;
    std::condition_variable done_signal;
    bool taken = false;     // the UI thread is handling it
    bool sleeping = false;  // the sender waits on done_signal
    // Set last by the UI thread, after its last touch of this record.
    std::atomic<bool> done{false};
  };

  // How long a sender looks for its answer before it sleeps: the UI thread usually handles a
  // message within microseconds, and a sender that has not gone to sleep costs no wake-up.
  static constexpr std::chrono::microseconds kSenderSpin{100};

  Handler handler_;
  std::mutex mutex_;
  std::deque<Pending*> queue_;
  std::deque<Pending*> batch_;      // UI thread: the messages being handled
  bool call_posted_ = false;
  bool closed_ = false;
  long handled_ = 0;
};
