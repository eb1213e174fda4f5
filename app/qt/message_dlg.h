// CMessageDlg: the message dialog with one line of text and an "OK" button, and an optional
// detail line under the text that says what exactly was wrong. Its title is "Message" unless
// the caller sets another ("Input Error!" for a refusal of the settings).
#pragma once

#include <QDialog>
#include <QString>

class QLabel;

class CMessageDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CMessageDlg(QWidget* parent = nullptr);

  // The caller sets the text before showing the dialog.
  void SetText(const QString& text);
  QString Text() const;
  // The detail line; empty hides it.
  void SetDetail(const QString& detail);
  QString Detail() const;

 private:
  QLabel* line_;
  QLabel* detail_;
};
