#include "app/qt/qt_ui_channel.h"

#include <QElapsedTimer>
#include <QMetaObject>
#include <QThread>

CQtUiChannel::CQtUiChannel(Handler handler, QObject* parent)
    : QObject(parent), handler_(std::move(handler)) {
  // The window shows what a person can read: the stages' progress comes at about ten reports
  // a second per slot.
  SetProgressPacing(platform::ProgressPacing::kReadingPace);
}

CQtUiChannel::~CQtUiChannel() { Close(); }

void CQtUiChannel::HandOver(std::span<platform::UiMessage> messages) {
  if (messages.empty()) return;
  if (QThread::currentThread() == thread()) {
    for (const platform::UiMessage& m : messages) {
      if (closed_) break;
      handler_(m);
      ++handled_;
    }
    return;
  }
  platform::UiHandover& handover = platform::UiHandover::Mine();
  handover.Fill(messages);
  std::lock_guard lock(mutex_);
  if (closed_) {
    handover.Release();
    return;
  }
  queue_.push_back(&handover);
  if (!call_posted_) {
    call_posted_ = true;
    // By name: the call is made inside Qt, so nothing of the sender's stack travels with it.
    QMetaObject::invokeMethod(this, "HandleQueue", Qt::QueuedConnection);
  }
}

void CQtUiChannel::HandleQueue() {
  QElapsedTimer turn;
  turn.start();
  std::unique_lock lock(mutex_);
  // Hand-overs that arrive while a batch is handled are taken in the next round, without
  // another event; an empty queue ends the call. A turn that has lasted kTurnMs leaves the
  // hand-overs not yet handled, in their order, to another call, so that the window's timers,
  // input and painting run in between however fast the workers send.
  while (!closed_ && !queue_.empty()) {
    std::deque<platform::UiHandover*> batch;
    batch.swap(queue_);
    lock.unlock();
    while (!batch.empty()) {
      if (turn.elapsed() >= kTurnMs) break;
      platform::UiHandover* h = batch.front();
      batch.pop_front();
      for (const platform::UiMessage& m : h->messages()) {
        if (closed_) break;  // a handler closed the channel: the rest is not handled
        handler_(m);
        ++handled_;
      }
      h->Release();
    }
    lock.lock();
    if (!batch.empty()) {
      queue_.insert(queue_.begin(), batch.begin(), batch.end());
      if (closed_) {
        for (platform::UiHandover* h : queue_) h->Release();
        queue_.clear();
        break;
      }
      // call_posted_ stays set: the call posted here is the queue's one call.
      QMetaObject::invokeMethod(this, "HandleQueue", Qt::QueuedConnection);
      return;
    }
  }
  call_posted_ = false;
}

void CQtUiChannel::Close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  for (platform::UiHandover* h : queue_) h->Release();
  queue_.clear();
}
