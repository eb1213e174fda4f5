#include "app/qt/qt_ui_channel.h"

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
  std::unique_lock lock(mutex_);
  // Hand-overs that arrive while a batch is handled are taken in the next round, without
  // another event; an empty queue ends the call.
  while (!closed_ && !queue_.empty()) {
    std::deque<platform::UiHandover*> batch;
    batch.swap(queue_);
    lock.unlock();
    for (platform::UiHandover* h : batch) {
      for (const platform::UiMessage& m : h->messages()) {
        if (closed_) break;  // a handler closed the channel: the rest is not handled
        handler_(m);
        ++handled_;
      }
      h->Release();
    }
    lock.lock();
  }
  call_posted_ = false;
}

void CQtUiChannel::Close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  for (platform::UiHandover* h : queue_) h->Release();
  queue_.clear();
}
