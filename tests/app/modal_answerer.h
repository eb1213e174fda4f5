// ModalAnswerer: plays the operator for the modal dialogs a widget under test opens. Message
// boxes and "Message" dialogs are answered (OK unless told otherwise) and recorded; other
// dialogs go to the handlers queued with OnDialog, in order. Every answer is given from the
// event loop (a queued call), never from inside the poll, so a dialog may open the next one.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <deque>
#include <functional>
#include <vector>

#include "app/qt/message_dlg.h"

class ModalAnswerer : public QObject {
 public:
  enum class Answer { kOk, kCancel };
  struct Seen {
    QString caption;
    QString text;
    QString detail;  // the box's informative text, the message dialog's detail line
  };

  ModalAnswerer() {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { Poll(); });
    timer_.start();
  }

  // Answers for the next message boxes, in order; later boxes are answered with OK.
  void Queue(Answer answer) { answers_.push_back(answer); }
  // A handler for the next dialog that is not a message.
  void OnDialog(std::function<void(QDialog*)> handler) { handlers_.push_back(std::move(handler)); }
  bool HandlersLeft() const { return !handlers_.empty(); }

  const std::vector<Seen>& seen() const { return seen_; }
  QStringList Texts() const {
    QStringList out;
    for (const Seen& s : seen_) out << s.text;
    return out;
  }
  void Clear() { seen_.clear(); }

 private:
  void Poll() {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || Handled(modal)) return;
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      handled_.push_back(modal);
      seen_.push_back({box->windowTitle(), box->text(), box->informativeText()});
      QAbstractButton* button =
          box->button(Next() == Answer::kOk ? QMessageBox::Ok : QMessageBox::Cancel);
      QPointer<QMessageBox> guard(box);
      QMetaObject::invokeMethod(this, [guard, button] {
        if (guard && button) button->click();
      }, Qt::QueuedConnection);
      return;
    }
    if (auto* message = dynamic_cast<CMessageDlg*>(modal)) {
      handled_.push_back(modal);
      seen_.push_back({message->windowTitle(), message->Text(), message->Detail()});
      QPointer<CMessageDlg> guard(message);
      QMetaObject::invokeMethod(this, [guard] {
        if (guard) guard->accept();
      }, Qt::QueuedConnection);
      return;
    }
    auto* dialog = qobject_cast<QDialog*>(modal);
    if (dialog == nullptr || handlers_.empty()) return;
    handled_.push_back(modal);
    auto handler = std::move(handlers_.front());
    handlers_.pop_front();
    QPointer<QDialog> guard(dialog);
    QMetaObject::invokeMethod(this, [guard, handler] {
      if (guard) handler(guard);
    }, Qt::QueuedConnection);
  }
  bool Handled(QWidget* w) const {
    for (const QPointer<QWidget>& h : handled_) {
      if (h == w) return true;
    }
    return false;
  }
  Answer Next() {
    if (answers_.empty()) return Answer::kOk;
    const Answer a = answers_.front();
    answers_.pop_front();
    return a;
  }

  QTimer timer_;
  std::vector<QPointer<QWidget>> handled_;
  std::deque<Answer> answers_;
  std::deque<std::function<void(QDialog*)>> handlers_;
  std::vector<Seen> seen_;
};
