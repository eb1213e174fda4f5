#include "config/dialogs/password_form.h"

#include "config/dialogs/password_store.h"
#include "config/profile.h"

namespace config {
namespace {

DialogMessage WrongPassword() {
  return MessageBox(QM_GBK("密码不正确，请重新输入。"), QM_GBK("信息"));
}

// No entry matches a damaged stored form, in log-in or change mode alike: the operator is told
// how to reset it (README: removing the SECURITY= line leaves the station without a password).
DialogMessage DamagedPassword() {
  return MessageBox(QM_GBK("保存的密码已损坏，无法验证。\n请在配置文件KVD40RB.INI的[SYSTEM]段"
                           "删除SECURITY=一行，然后重新设置密码。"),
                    QM_GBK("信息"));
}

}  // namespace

CPasswordForm::CPasswordForm(StationConfig& config, std::string profile_path)
    : config_(config), profile_path_(std::move(profile_path)) {}

CPasswordForm::~CPasswordForm() { ForgetEntries(); }

void CPasswordForm::Initialise() {
  ForgetEntries();
  c_.change.checked = false;
  c_.new_password.enabled = false;
  c_.confirm.enabled = false;
}

void CPasswordForm::ClickChange(bool checked) {
  c_.change.checked = checked;
  c_.new_password.enabled = checked;
  c_.confirm.enabled = checked;
}

bool CPasswordForm::EntryAccepted() const {
  return VerifyPassword(config_.SECURITY, c_.password.text.bytes());
}

CPasswordForm::Result CPasswordForm::Confirm() {
  Result result;
  if (ClassifyStoredPassword(config_.SECURITY) == StoredPasswordForm::kDamaged) {
    result.messages.push_back(DamagedPassword());
    return result;
  }
  if (!c_.change.checked) {
    if (EntryAccepted()) result.outcome = Outcome::kAccepted;
    else result.messages.push_back(WrongPassword());
    return result;
  }
  const std::string& fresh = c_.new_password.text.bytes();
  if (!EntryAccepted() || fresh != c_.confirm.text.bytes() || fresh.empty()) {
    result.messages.push_back(WrongPassword());
    return result;
  }
  const std::optional<platform::GbkText> hashed = HashPassword(fresh);
  if (!hashed) {
    // Nothing is written: the old password stays in force.
    result.messages.push_back(WrongPassword());
    return result;
  }
  const CProfile profile(profile_path_);
  if (WriteConfigText(profile, ConfigKey::SECURITY, hashed->bytes()) == 0) {
    // The file keeps the old password, and so does memory: the password in force is always
    // the one the next start-up reads.
    result.messages.push_back(MessageBox(SaveFailedText(), QM_GBK("信息")));
    return result;
  }
  config_.SECURITY = *hashed;
  result.messages.push_back(MessageBox(QM_GBK("密码已经生效！"), QM_GBK("信息")));
  result.outcome = Outcome::kCancelled;
  return result;
}

void CPasswordForm::ForgetEntries() {
  for (ControlState* s : {&c_.password, &c_.new_password, &c_.confirm}) s->text.Wipe();
}

}  // namespace config
