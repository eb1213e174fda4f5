/*
 * Moves the three masked entries into the password form and acts on its verdict. Each check starts
 * with TakeEntries, so the form judges what the fields hold at that moment. After an accepted
 * entry the fields keep their text, because the caller can ask EntryAccepted once more.
 * ForgetEntry wipes the fields and the form's entries together, and the destructor calls it
 * however the dialog ended.
 */
#include "app/qt/password_dlg.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "app/qt/dialog_messages.h"
#include "app/qt/gbk_qt.h"

namespace {

QLineEdit* MaskedField(QWidget* parent, const char* name) {
  auto* field = new QLineEdit(parent);
  field->setObjectName(QString::fromLatin1(name));
  field->setEchoMode(QLineEdit::Password);
  return field;
}

}  // namespace

CPasswordDlg::CPasswordDlg(std::string profile_path, QWidget* parent)
    : QDialog(parent),
      form_(config::TheStationConfig(), std::move(profile_path)),
      password_(MaskedField(this, "edit1005")),
      change_(new QCheckBox(QString::fromUtf8("修改密码:"), this)),
      new_password_(MaskedField(this, "edit1006")),
      confirm_(MaskedField(this, "edit1007")) {
  setWindowTitle(QString::fromUtf8("修改密码"));
  change_->setObjectName(QStringLiteral("check1008"));
  auto* ok = new QPushButton(QString::fromUtf8("确认"), this);
  ok->setObjectName(QStringLiteral("ok"));
  ok->setDefault(true);
  auto* cancel = new QPushButton(QString::fromUtf8("取消"), this);
  cancel->setObjectName(QStringLiteral("cancel"));
  connect(ok, &QPushButton::clicked, this, &CPasswordDlg::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  // The clicked signal comes from the operator and not from setChecked, so Show can set the box
  // without running this handler again.
  connect(change_, &QCheckBox::clicked, this, [this](bool checked) {
    form_.ClickChange(checked);
    Show();
  });

  auto* layout = new QGridLayout(this);
  layout->addWidget(new QLabel(QString::fromUtf8("密码:"), this), 0, 0);
  layout->addWidget(password_, 0, 1);
  layout->addWidget(change_, 1, 0, 1, 2);
  layout->addWidget(new QLabel(QString::fromUtf8("新密码:"), this), 2, 0);
  layout->addWidget(new_password_, 2, 1);
  layout->addWidget(new QLabel(QString::fromUtf8("确认输入:"), this), 3, 0);
  layout->addWidget(confirm_, 3, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  layout->addLayout(buttons, 4, 0, 1, 2);

  // The form gets its starting state first; Show then copies it to the check box and the two
  // new-password fields.
  form_.Initialise();
  Show();
}

CPasswordDlg::~CPasswordDlg() { ForgetEntry(); }

void CPasswordDlg::Show() {
  const config::CPasswordForm::Controls& c = form_.controls();
  change_->setChecked(c.change.checked);
  new_password_->setEnabled(c.new_password.enabled);
  confirm_->setEnabled(c.confirm.enabled);
}

void CPasswordDlg::TakeEntries() {
  config::CPasswordForm::Controls& c = form_.controls();
  // A character GBK lacks cannot be part of a stored password; such an entry matches nothing.
  c.password.text = ToGbk(password_->text()).value_or(platform::GbkText("\n"));
  // The fallbacks differ on purpose of comparison: if neither new entry fits GBK, one becomes
  // empty and the other a newline, so the two are not equal.
  c.new_password.text = ToGbk(new_password_->text()).value_or(platform::GbkText());
  c.confirm.text = ToGbk(confirm_->text()).value_or(platform::GbkText("\n"));
}

void CPasswordDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Typing goes to the password field when the dialog comes up. (Moving the focus there on
  // every repaint would pull it out of the new-password fields while the operator types: a
  // child's repaint paints the dialog beneath it.)
  password_->setFocus();
}

void CPasswordDlg::accept() {
  TakeEntries();
  const config::CPasswordForm::Result result = form_.Confirm();
  ShowDialogMessages(this, result.messages);
  switch (result.outcome) {
    // The entries stay in place here, since EntryAccepted reads the fields again after the dialog
    // closes.
    case config::CPasswordForm::Outcome::kAccepted: QDialog::accept(); break;
    case config::CPasswordForm::Outcome::kCancelled:
      // This outcome is followed by no second check, so the entries go before the dialog closes.
      ForgetEntry();
      QDialog::reject();
      break;
    case config::CPasswordForm::Outcome::kStayOpen: password_->setFocus(); break;
  }
}

bool CPasswordDlg::EntryAccepted() {
  TakeEntries();
  return form_.EntryAccepted();
}

void CPasswordDlg::ForgetEntry() {
  // Both copies must go: with text left in the fields, the next TakeEntries would fill the form
  // again.
  form_.ForgetEntries();
  for (QLineEdit* field : {password_, new_password_, confirm_}) field->clear();
}
