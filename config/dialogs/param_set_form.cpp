/*
 * Runs the parameter settings on the control data in c_. Initialise copies StationConfig and
 * EccLimit into the controls, the Click methods apply the rules between radios, check boxes and
 * dependent fields, and Validate reports the first refused field. Save validates, stores the ECC
 * value, writes the settings file and, when no counted write failed, calls Reload to read the file
 * back into StationConfig and the controls. Exit runs the same checks but writes nothing. The
 * private Set methods turn stored numbers into radio states for both Initialise and Reload.
 */
#include "config/dialogs/param_set_form.h"

#include <string>

#include "config/ecc_limit.h"
#include "config/ini_text.h"
#include "config/load_configuration.h"
#include "config/profile.h"
#include "config/reserved_names.h"
#include "config/settings_check.h"

namespace config {
namespace {

const platform::GbkText& ConfigureCorrectlyText() { return QM_GBK("请正确配置参数！"); }

void Check(ControlState& s, bool checked) { s.checked = checked; }
void Able(ControlState& s, bool enabled) { s.enabled = enabled; }

}  // namespace

CParamSetForm::CParamSetForm(StationConfig& config, std::string profile_path)
    : config_(config), profile_path_(std::move(profile_path)) {}

// A grade outside 0 to 3 leaves no scan radio checked; if none is chosen afterwards, Save stores
// grade 0.
void CParamSetForm::SetScanRadios(std::int32_t grade) {
  if (grade < 0 || grade > 3) {
    for (ControlState* s : {&c_.scan_quick, &c_.scan_low, &c_.scan_full, &c_.scan_write}) {
      s->checked = false;
    }
    return;
  }
  Check(c_.scan_quick, grade == 0);
  Check(c_.scan_low, grade == 1);
  Check(c_.scan_full, grade == 2);
  Check(c_.scan_write, grade == 3);
}

void CParamSetForm::SetVerifyRadios(std::int32_t mode) {
  // A value the dialog does not offer checks none, like a scan grade out of range.
  Check(c_.verify_off, mode == 0);
  Check(c_.verify_quick, mode == 1);
  Check(c_.verify_full, mode == 2);
}

// The two radios apply to format type 0 only; another type disables and clears both. For type 0
// just the marks are set, so enabling is left to ClickNormal or to the fresh controls of
// Initialise.
void CParamSetForm::SetDiskTag(std::int32_t format_type, std::int32_t disk_tag) {
  if (format_type != 0) {
    for (ControlState* s : {&c_.removable, &c_.local}) {
      s->enabled = false;
      s->checked = false;
    }
    return;
  }
  Check(c_.local, disk_tag != 0);
  Check(c_.removable, disk_tag == 0);
}

// Format type 0 is normal, 1 is cd, 2 is zip and 3 is hdd, with boot marked for both 2 and 3. Type
// 2 thus checks boot and zip, and enables zip and hdd so that the operator can switch. Other
// values leave the controls as they are.
void CParamSetForm::SetDiskKind(std::int32_t v) {
  if (v < 0 || v > 3) return;
  Check(c_.normal, v == 0);
  Check(c_.boot, v == 2 || v == 3);
  Check(c_.zip, v == 2);
  Check(c_.hdd, v == 3);
  Check(c_.cd, v == 1);
  Able(c_.zip, v == 2 || v == 3);
  Able(c_.hdd, v == 2 || v == 3);
}

// Mode 1 opens the fixed value, mode 2 the prefix and start value, and mode 0 none of them.
// Disabled fields keep their text, and Validate and Save still use it.
void CParamSetForm::SetSerialMode(std::int32_t mode) {
  if (mode < 0 || mode > 2) return;
  Check(c_.serial_auto, mode == 0);
  Check(c_.serial_fixed, mode == 1);
  Check(c_.serial_inc, mode == 2);
  Able(c_.fixed_value, mode == 1);
  Able(c_.prefix, mode == 2);
  Able(c_.start_value, mode == 2);
}

void CParamSetForm::ApplyAutorunRule() {
  Able(c_.iso, c_.autorun.checked);
  Able(c_.iso_browse, c_.autorun.checked);
}

void CParamSetForm::Initialise() {
  c_ = Controls{};
  c_.patch.enabled = false;  // read-only field; its browse button stays enabled
  c_.ecc.text = platform::GbkText(std::to_string(EccLimit.load()));
  SetScanRadios(config_.SCAN_GRADE);
  SetVerifyRadios(config_.MODE);
  SetDiskTag(config_.FORMAT_TYPE, config_.DISK_TAG);
  // A lone "-" stands for no label; Save writes it when the field is empty.
  c_.label.text = config_.DISK_NAME.bytes() == "-" ? platform::GbkText() : config_.DISK_NAME;
  c_.iso.text = config_.ISO_FILE;
  c_.patch.text = config_.PATCH_FILE;
  // The pairing is crosswise: vendor holds P_NAME and product holds V_NAME. Save and Reload pair
  // them the same way, and changing one place alone would swap the two texts.
  c_.vendor.text = config_.P_NAME;
  c_.pid.text = config_.PID;
  c_.product.text = config_.V_NAME;
  c_.vid.text = config_.VID;
  SetSerialMode(config_.SERIALOPNO);
  c_.fixed_value.text = config_.INVARIABLENO;
  c_.prefix.text = config_.PREFIXNO;
  c_.start_value.text = config_.STARENO;
  const std::int32_t v = config_.FORMAT_TYPE;
  SetDiskKind(v);
  if (v >= 0 && v <= 3) {
    const bool plain = v == 0 || v == 1;
    Able(c_.autorun, plain);
    Able(c_.iso, plain);
    Able(c_.iso_browse, plain);
  }
  // The autorun state decides the ISO controls last.
  Check(c_.autorun, config_.AUTORUN == 1);
  ApplyAutorunRule();
}

// Goes back to a normal disk's defaults, so removable is checked even if local was chosen before.
// The cd mark is left as it was; Save allows for that by testing normal first.
void CParamSetForm::ClickNormal() {
  Check(c_.normal, true);
  Check(c_.boot, false);
  for (ControlState* s : {&c_.zip, &c_.hdd}) {
    s->enabled = false;
    s->checked = false;
  }
  Able(c_.removable, true);
  Check(c_.removable, true);
  Able(c_.local, true);
  Check(c_.local, false);
  Able(c_.autorun, true);
  Able(c_.iso, true);
  Able(c_.iso_browse, true);
  ApplyAutorunRule();
}

// Boot starts with hdd chosen. The disk tag radios and autorun are cleared as well as disabled, so
// Save stores 0 for DISK_TAG and AUTORUN.
void CParamSetForm::ClickBoot() {
  Check(c_.normal, false);
  Check(c_.boot, true);
  Able(c_.zip, true);
  Check(c_.zip, false);
  Able(c_.hdd, true);
  Check(c_.hdd, true);
  Check(c_.cd, false);
  for (ControlState* s : {&c_.removable, &c_.local, &c_.autorun}) {
    s->checked = false;
    s->enabled = false;
  }
  Able(c_.iso, false);
  Able(c_.iso_browse, false);
  ApplyAutorunRule();
}

void CParamSetForm::ClickAutorun(bool checked) {
  Check(c_.autorun, checked);
  ApplyAutorunRule();
}

void CParamSetForm::ClickRemovable() {
  Check(c_.removable, true);
  Check(c_.local, false);
}

void CParamSetForm::ClickLocal() {
  Check(c_.local, true);
  Check(c_.removable, false);
}

// Save tests cd before zip and hdd, so a cd mark left set here would be saved as type 1.
void CParamSetForm::ClickHdd() {
  Check(c_.hdd, true);
  Check(c_.zip, false);
  Check(c_.cd, false);
}

void CParamSetForm::ClickZip() {
  Check(c_.zip, true);
  Check(c_.hdd, false);
  Check(c_.cd, false);
}

void CParamSetForm::ClickSerial(SerialMode mode) { SetSerialMode(static_cast<std::int32_t>(mode)); }

// SetScanRadios would clear every radio for a grade out of range; the test here keeps the current
// choice instead.
void CParamSetForm::ClickScan(std::int32_t grade) {
  if (grade >= 0 && grade <= 3) SetScanRadios(grade);
}

void CParamSetForm::ClickVerify(std::int32_t mode) {
  if (mode >= 0 && mode <= 2) SetVerifyRadios(mode);
}

// The checks stop at the first refusal, in this order: reserved words, label length, empty
// required fields, USB IDs, serial fields, files. The order decides which message and focus the
// operator gets when several fields are wrong. `refusal` may be null, and it is left untouched
// when everything passes.
bool CParamSetForm::Validate(Refusal* refusal) const {
  using C = Controls;
  // One box tells each refusal: `message` with the refused field and why as its detail line.
  auto refuse = [refusal](ControlState C::*field, const char* name, const platform::GbkText& why,
                          DialogMessage message = MessageBox(ConfigureCorrectlyText())) {
    if (refusal != nullptr) {
      *refusal = {field, QM_GBK("「") + *platform::GbkText::FromUtf8(name) + QM_GBK("」") + why,
                  std::move(message)};
    }
    return false;
  };
  // A reserved word: the message dialog titled "Input Error!".
  const DialogMessage input_error = InputErrorMessage(ConfigureCorrectlyText());
  const platform::GbkText& reserved = QM_GBK("含有保留字");
  const platform::GbkText& empty = QM_GBK("不能为空");
  if (!VendorTextIsAllowed(c_.vendor.text)) {
    return refuse(&C::vendor, "厂商信息", reserved, input_error);
  }
  if (!ProductTextIsAllowed(c_.product.text)) {
    return refuse(&C::product, "产品型号", reserved, input_error);
  }
  if (!LabelIsAllowed(c_.label.text)) {
    return refuse(&C::label, "卷标设置", reserved, input_error);
  }
  // The limit counts GBK bytes: four Chinese characters make 8 and pass, while one more letter
  // makes 9 and is refused.
  if (c_.label.text.size() > kMaxLabelBytes) {
    return refuse(&C::label, "卷标设置", QM_GBK("最多8个字节（一个汉字2个字节）"),
                  MessageBox(QM_GBK("卷标的参数输入错误"), QM_GBK("信息")));
  }
  const std::pair<ControlState C::*, const char*> required[] = {
      {&C::vendor, "厂商信息"}, {&C::pid, "PID"}, {&C::product, "产品型号"}, {&C::vid, "VID"}};
  for (const auto& [field, name] : required) {
    if ((c_.*field).text.empty()) return refuse(field, name, empty);
  }
  // A USB ID that is not 1 to 4 hex digits would reach the device as some other number.
  for (const auto& [field, name] : {std::pair{&C::vid, "VID"}, std::pair{&C::pid, "PID"}}) {
    if (auto why = UsbIdProblem((c_.*field).text)) return refuse(field, name, *why);
  }
  const std::pair<ControlState C::*, const char*> serial[] = {
      {&C::fixed_value, "固定值"}, {&C::prefix, "前缀"}, {&C::start_value, "启始值"}};
  // The three serial fields must be filled and valid in every serial mode, since Save writes them
  // all whichever radio is checked.
  for (const auto& [field, name] : serial) {
    const platform::GbkText& text = (c_.*field).text;
    if (text.empty()) return refuse(field, name, empty);
    if (auto why = HexTextProblem(text)) {
      return refuse(field, name, *why, MessageBox(QM_GBK("设置序列号的参数出错！")));
    }
  }
  // The files the saved settings would name: production refuses them at its start.
  if (!c_.patch.text.empty()) {
    if (auto why = PatchFileProblem(c_.patch.text)) return refuse(&C::patch, "补丁文件", *why);
  }
  // Without autorun the ISO path is not checked, though Save still stores it.
  if (c_.autorun.checked) {
    if (auto why = IsoFileProblem(c_.iso.text)) return refuse(&C::iso, "ISO文件", *why);
  }
  return true;
}

CParamSetForm::Result CParamSetForm::Exit() {
  Result result;
  Refusal refusal;
  if (Validate(&refusal)) {
    result.outcome = Outcome::kClose;
    return result;
  }
  // Leaving writes nothing, so invalid fields never trap the operator: they are named, and
  // the operator chooses between leaving without saving and mending them.
  DialogMessage question = std::move(refusal.message);
  question.kind = MessageKind::kQuestion;
  question.detail = refusal.reason + QM_GBK("\n不保存并退出吗？");
  result.messages.push_back(question);
  result.outcome = Outcome::kAskToLeave;
  result.focus = refusal.field;
  return result;
}

// The outcome stays kStayOpen on each path; after a successful save only focus_exit is set.
CParamSetForm::Result CParamSetForm::Save() {
  Result result;
  Refusal refusal;
  if (!Validate(&refusal)) {
    DialogMessage refused = std::move(refusal.message);
    refused.detail = refusal.reason;
    result.messages.push_back(refused);
    result.focus = refusal.field;
    return result;
  }
  // EccLimit changes as soon as the fields pass, so it keeps the new value even if a write below
  // fails. None of those writes stores it.
  EccLimit.store(IniDecimalValue(c_.ecc.text.bytes()));

  const CProfile profile(profile_path_);
  auto write_int = [&profile](ConfigKey key, std::int32_t value) {
    return profile.WriteInt(KeyInfo(key).section, KeyInfo(key).key, value);
  };
  // Counts failures among the writes passed to counted; the other writes do not affect the
  // outcome.
  int failed = 0;
  auto counted = [&failed](int ok) {
    if (ok == 0) ++failed;
  };

  const std::int32_t grade = c_.scan_low.checked ? 1
                             : c_.scan_full.checked ? 2
                             : c_.scan_write.checked ? 3
                                                     : 0;
  write_int(ConfigKey::SCAN_GRADE, grade);
  write_int(ConfigKey::MODE, c_.verify_quick.checked ? 1 : c_.verify_full.checked ? 2 : 0);
  write_int(ConfigKey::DISK_TAG, c_.removable.checked ? 0 : c_.local.checked ? 1 : 0);
  if (!c_.label.text.empty()) {
    counted(WriteConfigText(profile, ConfigKey::DISK_NAME, c_.label.text.bytes()));
    config_.DISK_NAME = c_.label.text;
  } else {
    counted(WriteConfigText(profile, ConfigKey::DISK_NAME, "-"));
  }
  WriteConfigText(profile, ConfigKey::ISO_FILE, c_.iso.text.bytes());
  WriteConfigText(profile, ConfigKey::PATCH_FILE, c_.patch.text.bytes());
  write_int(ConfigKey::AUTORUN, c_.autorun.checked ? 1 : 0);
  // The order matters: after ClickNormal an old cd mark may still be set, and normal must win.
  // Boot needs no test of its own, because its zip or hdd mark gives the number. With none of the
  // four checked the stored type is left alone.
  if (c_.normal.checked) write_int(ConfigKey::FORMAT_TYPE, 0);
  else if (c_.cd.checked) write_int(ConfigKey::FORMAT_TYPE, 1);
  else if (c_.zip.checked) write_int(ConfigKey::FORMAT_TYPE, 2);
  else if (c_.hdd.checked) write_int(ConfigKey::FORMAT_TYPE, 3);
  counted(WriteConfigText(profile, ConfigKey::VID, c_.vid.text.bytes()));
  counted(WriteConfigText(profile, ConfigKey::PID, c_.pid.text.bytes()));
  counted(WriteConfigText(profile, ConfigKey::V_NAME, c_.product.text.bytes()));
  counted(WriteConfigText(profile, ConfigKey::P_NAME, c_.vendor.text.bytes()));
  if (c_.serial_auto.checked) counted(write_int(ConfigKey::SERIALOPNO, 0));
  else if (c_.serial_fixed.checked) counted(write_int(ConfigKey::SERIALOPNO, 1));
  else if (c_.serial_inc.checked) counted(write_int(ConfigKey::SERIALOPNO, 2));
  counted(WriteConfigText(profile, ConfigKey::INVARIABLENO, c_.fixed_value.text.bytes()));
  counted(WriteConfigText(profile, ConfigKey::PREFIXNO, c_.prefix.text.bytes()));
  counted(WriteConfigText(profile, ConfigKey::STARENO, c_.start_value.text.bytes()));

  // After a failure Reload is skipped: the controls keep the operator's entries, and StationConfig
  // keeps its former values except for DISK_NAME when a label was entered. Keys already written
  // stay in the file.
  if (failed != 0) {
    result.messages.push_back(MessageBox(SaveFailedText()));
    return result;
  }
  Reload(result);
  return result;
}

void CParamSetForm::Reload(Result& result) {
  CProfile profile(profile_path_);
  profile.KeepContent();
  // Counts the keys whose read returned 0. The ISO and patch paths are read without counting, as
  // Validate can let both be empty.
  int empty = 0;
  auto read = [&](ConfigKey key) { return ReadConfigKey(profile, key, config_); };
  auto counted = [&](ConfigKey key) {
    if (read(key) == 0) ++empty;
  };

  read(ConfigKey::SCAN_GRADE);
  SetScanRadios(config_.SCAN_GRADE);
  read(ConfigKey::MODE);
  SetVerifyRadios(config_.MODE);
  counted(ConfigKey::DISK_NAME);
  c_.label.text = config_.DISK_NAME.bytes() == "-" ? platform::GbkText() : config_.DISK_NAME;
  read(ConfigKey::ISO_FILE);
  c_.iso.text = config_.ISO_FILE;
  read(ConfigKey::PATCH_FILE);
  c_.patch.text = config_.PATCH_FILE;
  read(ConfigKey::AUTORUN);
  Check(c_.autorun, config_.AUTORUN == 1);
  counted(ConfigKey::FORMAT_TYPE);
  SetDiskKind(config_.FORMAT_TYPE);
  // For other types DISK_TAG is not read, since SetDiskTag ignores the value then; StationConfig
  // keeps the tag it had.
  if (config_.FORMAT_TYPE != 0) {
    SetDiskTag(config_.FORMAT_TYPE, 0);
  } else {
    read(ConfigKey::DISK_TAG);
    SetDiskTag(0, config_.DISK_TAG);
  }
  counted(ConfigKey::VID);
  c_.vid.text = config_.VID;
  counted(ConfigKey::PID);
  c_.pid.text = config_.PID;
  counted(ConfigKey::V_NAME);
  c_.product.text = config_.V_NAME;
  counted(ConfigKey::P_NAME);
  c_.vendor.text = config_.P_NAME;
  counted(ConfigKey::SERIALOPNO);
  SetSerialMode(config_.SERIALOPNO);
  counted(ConfigKey::INVARIABLENO);
  c_.fixed_value.text = config_.INVARIABLENO;
  counted(ConfigKey::PREFIXNO);
  c_.prefix.text = config_.PREFIXNO;
  counted(ConfigKey::STARENO);
  c_.start_value.text = config_.STARENO;

  // By now the values read are already in StationConfig and the controls, so a failed read changes
  // only the message and the focus.
  if (empty == 0) {
    result.focus_exit = true;
    result.messages.push_back(MessageBox(QM_GBK("保存成功"), QM_GBK("提示")));
  } else {
    result.messages.push_back(
        MessageBox(QM_GBK("配置文件(KVD40RB.INI)读取错误，\n请重新设置参数并保存！")));
  }
}

}  // namespace config
