// CParamSetForm: the logic of the parameter settings dialog, with its controls as data.
//
// Initialise fills the controls from StationConfig and EccLimit; the Click operations are the
// enabling rules of the radios and check boxes; Save validates, writes the settings file and
// reads it back into StationConfig and the controls; Exit validates and tells whether the
// dialog may close. A front end copies what the operator types into the text fields before
// calling Save or Exit, and shows the returned messages in their order.
#pragma once

#include <cstdint>
#include <string>

#include "config/dialogs/control_state.h"
#include "config/dialogs/dialog_message.h"
#include "config/station_config.h"

namespace config {

// Longest volume label the dialog accepts, in bytes (a Chinese character counts 2).
inline constexpr std::size_t kMaxLabelBytes = 8;
// Longest serial fields: fixed value, prefix, start value.
inline constexpr int kMaxFixedValueChars = 16;
inline constexpr int kMaxPrefixChars = 8;
inline constexpr int kMaxStartValueChars = 8;

class CParamSetForm {
 public:
  struct Controls {
    ControlState vendor;      // 1032, P_NAME
    ControlState product;     // 1034, V_NAME
    ControlState vid;         // 1011
    ControlState pid;         // 1033
    ControlState normal;      // 1012
    ControlState boot;        // 1013
    ControlState autorun;     // 1040
    ControlState removable;   // 1045
    ControlState local;       // 1044
    ControlState hdd;         // 1015
    ControlState zip;         // 1014
    ControlState cd;          // 1038, hidden
    ControlState iso;         // 1054
    ControlState iso_browse;  // 1043
    ControlState label;       // 1053
    ControlState patch;       // 1069, read-only
    ControlState serial_auto;   // 1016
    ControlState serial_fixed;  // 1017
    ControlState serial_inc;    // 1018
    ControlState fixed_value;   // 1019
    ControlState prefix;        // 1020
    ControlState start_value;   // 1021
    ControlState scan_quick;    // 1064
    ControlState scan_low;      // 1065
    ControlState scan_full;     // 1066
    ControlState scan_write;    // 1071
    ControlState verify_off;    // 1226, [VERIFY] MODE 0
    ControlState verify_quick;  // 1227, MODE 1
    ControlState verify_full;   // 1228, MODE 2
    ControlState ecc;           // 1077, hidden
  };

  // kAskToLeave: the fields are not valid; the last message is a question, and the dialog
  // closes without writing when the operator answers it with OK.
  enum class Outcome { kStayOpen, kClose, kAskToLeave };
  struct Result {
    Outcome outcome = Outcome::kStayOpen;
    DialogMessages messages;
    bool focus_exit = false;  // move the focus to "退出"
    // The field a refusal named: the focus goes there (null when none).
    ControlState Controls::*focus = nullptr;
  };
  // Which field the checks refused, and why (GBK, for the message's detail line); `message`
  // is the one box that tells it (its detail line still to be set).
  struct Refusal {
    ControlState Controls::*field = nullptr;
    platform::GbkText reason;
    DialogMessage message;
  };

  CParamSetForm(StationConfig& config, std::string profile_path);

  void Initialise();
  Controls& controls() { return c_; }
  const Controls& controls() const { return c_; }

  void ClickNormal();
  void ClickBoot();
  void ClickAutorun(bool checked);
  void ClickRemovable();
  void ClickLocal();
  void ClickHdd();
  void ClickZip();
  enum class SerialMode { kAutomatic = 0, kFixed = 1, kIncrementing = 2 };
  void ClickSerial(SerialMode mode);
  // The scan radio of grade 0 to 3.
  void ClickScan(std::int32_t grade);
  // The final-test radio of MODE 0 to 2.
  void ClickVerify(std::int32_t mode);
  // A file chosen in the ISO or patch browser replaces the field's text.
  void SetIsoFile(const platform::GbkText& path) { c_.iso.text = path; }
  void SetPatchFile(const platform::GbkText& path) { c_.patch.text = path; }

  Result Save();
  Result Exit();

  // The checks of Save and Exit; the first failure, when `refusal` is given, names the field,
  // why, and the box that tells the operator.
  bool Validate(Refusal* refusal = nullptr) const;

 private:
  void SetScanRadios(std::int32_t grade);
  void SetVerifyRadios(std::int32_t mode);
  void SetDiskTag(std::int32_t format_type, std::int32_t disk_tag);
  void SetDiskKind(std::int32_t format_type);
  void SetSerialMode(std::int32_t mode);
  void ApplyAutorunRule();
  void Reload(Result& result);

  StationConfig& config_;
  std::string profile_path_;
  Controls c_;
};

}  // namespace config
