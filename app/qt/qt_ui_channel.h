// CQtUiChannel: the slot messages' channel on the Qt event loop.
//
// A worker's hand-over queues its messages and asks the UI thread (the thread that made the
// channel) to handle the queue through a queued call; the worker goes on, and its next
// hand-over waits until this one has been handled (platform::UiChannel). One queued call
// handles everything that arrived meanwhile, so sixteen workers cost one event per batch, not
// per message; a call that has handled for kTurnMs leaves the rest to a call of its own, so
// that the event loop answers between turns however fast the workers send (a window slow to
// draw would else wait for them as long as they keep sending). With nothing queued the UI
// thread is back in its event loop, asleep. Close() releases every queued hand-over unhandled
// and makes later ones return at once, so the window can wait for its workers to end without
// waiting on itself.
#pragma once

#include <QObject>
#include <deque>
#include <mutex>
#include <span>

#include "platform/ui_channel.h"

class CQtUiChannel final : public QObject, public platform::UiChannel {
  Q_OBJECT

 public:
  explicit CQtUiChannel(Handler handler, QObject* parent = nullptr);
  ~CQtUiChannel() override;

  void HandOver(std::span<platform::UiMessage> messages) override;
  // UI thread: from now on nothing more is handled; waiting senders return.
  void Close();

  // Messages handled so far.
  long Handled() const { return handled_; }

  // The longest one queued call handles hand-overs before it leaves the rest to the next call.
  static constexpr qint64 kTurnMs = 20;

 private slots:
  // UI thread: handles everything queued.
  void HandleQueue();

 private:
  Handler handler_;
  std::mutex mutex_;
  std::deque<platform::UiHandover*> queue_;
  bool call_posted_ = false;
  bool closed_ = false;
  long handled_ = 0;
};
