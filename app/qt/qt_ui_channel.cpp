#include "app/qt/qt_ui_channel.h"

#include <QMetaObject>
#include <QThread>

CQtUiChannel::CQtUiChannel(Handler handler, QObject* parent)
    : QObject(parent), handler_(std::move(handler)) {}

CQtUiChannel::~CQtUiChannel() { Close(); }

void CQtUiChannel::Send(platform::UiMessage message) {
  if (QThread::currentThread() == thread()) {
    if (!closed_) {
      handler_(message);
      ++handled_;
    }
    return;
  }
  Pending pending;
  pending.message = std::move(message);
  std::unique_lock lock(mutex_);
  if (closed_) return;
  queue_.push_back(&pending);
  if (!call_posted_) {
    call_posted_ = true;
    QMetaObject::invokeMethod(this, [this] { HandleQueue(); }, Qt::QueuedConnection);
  }
  pending.done_signal.wait(lock, [&] { return pending.done || (closed_ && !pending.taken); });
}

void CQtUiChannel::HandleQueue() {
  std::unique_lock lock(mutex_);
  call_posted_ = false;
  while (!queue_.empty() && !closed_) {
    Pending* p = queue_.front();
    queue_.pop_front();
    p->taken = true;
    lock.unlock();
    handler_(p->message);
    lock.lock();
    ++handled_;
    p->done = true;
    p->done_signal.notify_one();
  }
}

void CQtUiChannel::Close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  for (Pending* p : queue_) p->done_signal.notify_one();
  queue_.clear();
}
