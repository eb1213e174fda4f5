// CPasswordForm: the logic of the password dialog, with its controls as data.
//
// Log-in: the password field must verify against SECURITY. Change mode (the "修改密码:" box):
// the current password must verify, and the new password and its confirmation must be equal
// and not empty; then SECURITY takes the hashed form of the new password, in the file and in
// StationConfig, and the dialog closes as cancelled so that the settings do not open. When the
// file cannot be written, the old password stays in force and the dialog stays open. The
// typed passwords are wiped when the form forgets them or goes away.
#pragma once

#include <string>

#include "config/dialogs/control_state.h"
#include "config/dialogs/dialog_message.h"
#include "config/station_config.h"

namespace config {

class CPasswordForm {
 public:
  struct Controls {
    ControlState password;      // 1005, masked
    ControlState change;        // 1008 "修改密码:"
    ControlState new_password;  // 1006, masked
    ControlState confirm;       // 1007, masked
  };
  enum class Outcome { kStayOpen, kAccepted, kCancelled };
  struct Result {
    Outcome outcome = Outcome::kStayOpen;
    DialogMessages messages;
  };

  CPasswordForm(StationConfig& config, std::string profile_path);
  ~CPasswordForm();
  CPasswordForm(const CPasswordForm&) = delete;
  CPasswordForm& operator=(const CPasswordForm&) = delete;

  void Initialise();
  Controls& controls() { return c_; }
  const Controls& controls() const { return c_; }

  // The change box: the new-password and confirmation fields follow it.
  void ClickChange(bool checked);
  // "确认".
  Result Confirm();
  // The check the main window makes once more after the dialog closed with OK.
  bool EntryAccepted() const;
  // Wipes the typed passwords.
  void ForgetEntries();

 private:
  StationConfig& config_;
  std::string profile_path_;
  Controls c_;
};

}  // namespace config
