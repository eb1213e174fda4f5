#include "config/dialogs/password_form.h"

#include <sodium.h>

#include "config/dialogs/password_store.h"
#include "config/profile.h"

namespace config {
namespace {

void Wipe(platform::GbkText& text) {
  std::string bytes = text.bytes();
  text = platform::GbkText();
  if (!bytes.empty()) sodium_memzero(bytes.data(), bytes.size());
}

DialogMessage WrongPassword() {
  return MessageBox(QM_GBK("密码不正确，请重新输入。"), QM_GBK("信息"));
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
  Wipe(c_.password.text);
  Wipe(c_.new_password.text);
  Wipe(c_.confirm.text);
}

}  // namespace config
