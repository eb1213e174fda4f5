// CPasswordDlg: the password gate before the parameter settings, and the password change.
#pragma once

#include <QDialog>
#include <string>

#include "config/dialogs/password_form.h"

class QCheckBox;
class QLineEdit;

class CPasswordDlg : public QDialog {
  Q_OBJECT

 public:
  // `profile_path`: the settings file that holds SECURITY.
  explicit CPasswordDlg(std::string profile_path, QWidget* parent = nullptr);
  ~CPasswordDlg() override;

  // The check made once more after the dialog closed with OK.
  bool EntryAccepted();
  // Wipes what was typed.
  void ForgetEntry();

 public slots:
  void accept() override;  // "确认"

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void TakeEntries();
  void Show();

  config::CPasswordForm form_;
  QLineEdit* password_;
  QCheckBox* change_;
  QLineEdit* new_password_;
  QLineEdit* confirm_;
};
