// CMessageDlg: the "Message" dialog with one line of text and an "OK" button.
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

 private:
  QLabel* line_;
};
