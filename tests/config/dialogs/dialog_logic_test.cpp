// The dialogs' logic without widgets: the password's stored forms, the settings dialog's
// initial control states and failed saves, the capacity table's unchecked CD texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>
#include <filesystem>

#include "config/dialogs/capacity_form.h"
#include "config/dialogs/param_set_form.h"
#include "config/dialogs/password_form.h"
#include "config/dialogs/password_store.h"
#include "config/ecc_limit.h"
#include "config/production_figures.h"
#include "config/load_configuration.h"
#include "config/profile.h"
#include "config/test_files.h"

namespace {

// The settings file in a private folder.
class Folder {
 public:
  // Gives a path and creates nothing, so a test can take the file's absence as proof that a form
  // wrote nothing.
  std::string Ini() const { return folder_.File("KVD40RB.INI"); }

 private:
  // The folder lives as long as this object. Tests that declare a Folder inside their loop
  // therefore start each case without a settings file from the case before.
  config_test::TempFolder folder_;
};

// Turns a UTF-8 literal into the GBK bytes the dialogs' texts hold, so expected and actual strings
// are compared byte for byte. The text must have a GBK form, because the result of the conversion
// is dereferenced at once.
std::string Gbk(const char* utf8) { return platform::GbkText::FromUtf8(utf8)->bytes(); }

// Messages as "caption: text" in UTF-8, to compare and print.
std::vector<std::string> Shown(const config::DialogMessages& messages) {
  // Kind and detail are left out, so two messages that differ just there compare equal. Tests that
  // care about the detail look at it directly.
  std::vector<std::string> out;
  for (const config::DialogMessage& m : messages) {
    out.push_back(m.caption.ToUtf8Lossy() + ": " + m.text.ToUtf8Lossy());
  }
  return out;
}

// A configuration whose every field the settings dialog checks is valid.
config::StationConfig ValidSettings() {
  // The refusal test spoils one control at a time on top of these values, so a refusal there can
  // be traced to that control. A new check in the settings dialog needs a passing value here, or
  // unrelated cases start to fail.
  config::StationConfig cfg;
  cfg.P_NAME = platform::GbkText("Maker");
  cfg.V_NAME = platform::GbkText("Prod");
  cfg.VID = platform::GbkText("1234");
  cfg.PID = platform::GbkText("5678");
  cfg.INVARIABLENO = platform::GbkText("1");
  cfg.PREFIXNO = platform::GbkText("2");
  cfg.STARENO = platform::GbkText("3");
  return cfg;
}

}  // namespace

// Covers an empty stored password, a plain one and a hashed one through the same VerifyPassword
// call. The entry has to match in full: letter case, length and trailing bytes count in the plain
// and hashed forms alike.
TEST(PasswordStore, EachStoredFormAcceptsExactlyItsPassword) {
  const std::optional<platform::GbkText> hashed = config::HashPassword("s3cret");
  ASSERT_TRUE(hashed.has_value());
  // Searching backwards from position 0 can match at the very start or not at all, so this is a
  // test for the leading mark.
  EXPECT_EQ(hashed->bytes().rfind(config::kHashedPasswordMark, 0), 0u);
  EXPECT_EQ(hashed->bytes().find("s3cret"), std::string::npos);
  // Five bytes in GBK: two for each Chinese character and one for the digit. Cutting to 2 bytes
  // below leaves the first character whole, and cutting one byte leaves both characters without
  // the digit.
  const std::string plain_gbk = Gbk("密码1");
  // The entry is a std::string and not a C string because some cases end in a NUL byte. "Abc" plus
  // NUL has length 4, and a comparison that stopped at the NUL would wrongly accept it.
  struct Case {
    platform::GbkText stored;
    std::string entry;
    bool accepted;
  } cases[] = {
      {{}, "", true},
      {{}, " ", false},
      {platform::GbkText(plain_gbk), plain_gbk, true},
      {platform::GbkText(plain_gbk), plain_gbk + " ", false},
      {platform::GbkText("Abc"), "abc", false},
      {platform::GbkText("Abc"), "Abc", true},
      {*hashed, "s3cret", true},
      {*hashed, "S3cret", false},
      {*hashed, "", false},
      // Neither form opens to a prefix of the password or to a longer entry that starts with it.
      {platform::GbkText("Abc"), "", false},
      {platform::GbkText("Abc"), "A", false},
      {platform::GbkText("Abc"), "Ab", false},
      {platform::GbkText("Abc"), "Abcd", false},
      {platform::GbkText("Abc"), std::string("Abc\0", 4), false},
      {platform::GbkText(plain_gbk), plain_gbk.substr(0, 2), false},
      {platform::GbkText(plain_gbk), plain_gbk.substr(0, plain_gbk.size() - 1), false},
      {*hashed, "s", false},
      {*hashed, "s3cre", false},
      {*hashed, "s3cret1", false},
      {*hashed, std::string("s3cret\0", 7), false},
      {platform::GbkText("$argon2id$broken"), "$argon2id$broken", false},
  };
  // The last row offers the stored text itself as the entry. It is still refused: a text that
  // carries the hash mark but is no usable hash must not fall back to being compared as a plain
  // password.
  for (const Case& c : cases) {
    EXPECT_EQ(config::VerifyPassword(c.stored, c.entry), c.accepted)
        << c.stored.bytes() << " / " << c.entry;
  }
  EXPECT_EQ(config::ClassifyStoredPassword({}), config::StoredPasswordForm::kNone);
  EXPECT_EQ(config::ClassifyStoredPassword(*hashed), config::StoredPasswordForm::kHashed);
  EXPECT_EQ(config::ClassifyStoredPassword(platform::GbkText(plain_gbk)),
            config::StoredPasswordForm::kPlain);
  // A fresh salt every time.
  EXPECT_NE(config::HashPassword("s3cret")->bytes(), hashed->bytes());
}

// FORMAT_TYPE selects the disk kind: 0 checks normal, 1 checks cd, 2 checks boot with zip, and 3
// checks boot with hdd. The last row shows why the autorun flag is tested apart from the kind:
// with type 3 and AUTORUN 1 the autorun box is disabled, yet the ISO controls are enabled.
TEST(ParamSetForm, DiskKindDecidesTheInitialControls) {
  struct Case {
    std::int32_t format_type, autorun;
    bool normal, boot, zip, hdd, cd, zip_enabled, autorun_enabled, iso_enabled, tag_enabled;
  } cases[] = {
      {0, 0, true, false, false, false, false, false, true, false, true},
      {0, 1, true, false, false, false, false, false, true, true, true},
      {1, 1, false, false, false, false, true, false, true, true, false},
      {2, 0, false, true, true, false, false, true, false, false, false},
      {3, 1, false, true, false, true, false, true, false, true, false},
  };
  for (const Case& c : cases) {
    config::StationConfig cfg;
    cfg.FORMAT_TYPE = c.format_type;
    cfg.AUTORUN = c.autorun;
    // The path leads nowhere because this test never saves. Initialise has to set the controls
    // from cfg alone.
    config::CParamSetForm form(cfg, "/nonexistent/KVD40RB.INI");
    form.Initialise();
    const auto& s = form.controls();
    SCOPED_TRACE(c.format_type);
    EXPECT_EQ(s.normal.checked, c.normal);
    EXPECT_EQ(s.boot.checked, c.boot);
    EXPECT_EQ(s.zip.checked, c.zip);
    EXPECT_EQ(s.hdd.checked, c.hdd);
    EXPECT_EQ(s.cd.checked, c.cd);
    EXPECT_EQ(s.zip.enabled, c.zip_enabled);
    // Zip and hdd are the two choices below boot, so they are enabled together and share one
    // expected value.
    EXPECT_EQ(s.hdd.enabled, c.zip_enabled);
    EXPECT_EQ(s.autorun.enabled, c.autorun_enabled);
    // The autorun step comes last: it alone decides the ISO controls.
    EXPECT_EQ(s.iso.enabled, c.iso_enabled);
    EXPECT_EQ(s.iso_browse.enabled, c.iso_enabled);
    // The removable and local choices go with the normal disk: they are enabled for type 0 and
    // disabled for types 1, 2 and 3.
    EXPECT_EQ(s.removable.enabled, c.tag_enabled);
    EXPECT_EQ(s.local.enabled, c.tag_enabled);
  }
}

// Save does not treat its values alike when the file cannot be written. The label and the ECC
// limit are taken over regardless, while the product name stays at its old value, so that memory
// does not claim a setting the file lacks.
TEST(ParamSetForm, AFailedWriteKeepsTheConfigurationButTheLabelAndEccLimit) {
  config::StationConfig cfg = ValidSettings();
  config::CParamSetForm form(cfg, "/nonexistent-folder/KVD40RB.INI");
  form.Initialise();
  form.controls().label.text = platform::GbkText("LABEL");
  form.controls().product.text = platform::GbkText("Other");
  form.controls().ecc.text = platform::GbkText("9");
  const config::CParamSetForm::Result r = form.Save();
  // Stops the test here if the count differs, since the next line indexes the list.
  ASSERT_EQ(r.messages.size(), 1u);
  EXPECT_EQ(r.messages[0].text.bytes(),
            Gbk("保存参数到配置文件(KVD40RB.INI)时发生错误，\n请重新设置参数并保存！"));
  EXPECT_EQ(r.outcome, config::CParamSetForm::Outcome::kStayOpen);
  EXPECT_EQ(cfg.DISK_NAME.bytes(), "LABEL");
  EXPECT_EQ(cfg.V_NAME.bytes(), "Prod");
  EXPECT_EQ(config::EccLimit.load(), 9);
  // The limit is a global that outlives this test. Without putting the startup value back, later
  // tests in the same program would run with 9.
  config::EccLimit.store(config::kStartupEccLimit);
}

// Each row runs from the stored MODE to the radios, through an optional click and a save, and back
// to the radios. MODE 7 matches no radio, so none is checked, and saving writes 0. Clicking the
// unknown value 5 in that state also ends in 0.
TEST(ParamSetForm, FinalTestRadiosShowSaveAndReloadTheVerifyMode) {
  struct Case {
    std::int32_t stored;  // MODE in the file
    bool off, quick, full;
    std::int32_t click;   // -1: none
    const char* saved;
  } cases[] = {
      {0, true, false, false, -1, "0"}, {1, false, true, false, -1, "1"},
      {2, false, false, true, -1, "2"}, {7, false, false, false, -1, "0"},
      {0, true, false, false, 2, "2"},  {2, false, false, true, 1, "1"},
      {1, false, true, false, 0, "0"},  {7, false, false, false, 5, "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.stored) + " click " + std::to_string(c.click));
    Folder folder;
    config::StationConfig cfg = ValidSettings();
    cfg.MODE = c.stored;
    config::CParamSetForm form(cfg, folder.Ini());
    form.Initialise();
    // A reference and not a copy: the checks after Save read the same object again and see the
    // state the form has then.
    const auto& s = form.controls();
    EXPECT_EQ(s.verify_off.checked, c.off);
    EXPECT_EQ(s.verify_quick.checked, c.quick);
    EXPECT_EQ(s.verify_full.checked, c.full);
    if (c.click >= 0) form.ClickVerify(c.click);
    form.Save();
    // Opens the file anew, so the check sees what was written and not what the form keeps in
    // memory.
    config::CProfile profile(folder.Ini());
    EXPECT_EQ(profile.ReadString("VERIFY", "MODE", "", 300).bytes(), c.saved);
    // The saved text must agree with memory and radios as well. For a stored 7 without a click the
    // dialog goes from no radio checked to "off" checked, because the saved value is 0.
    const std::int32_t reloaded = std::stoi(c.saved);
    EXPECT_EQ(cfg.MODE, reloaded);
    EXPECT_EQ(s.verify_off.checked, reloaded == 0);
    EXPECT_EQ(s.verify_quick.checked, reloaded == 1);
    EXPECT_EQ(s.verify_full.checked, reloaded == 2);
  }
}

// CD fields are not checked for being numbers. Their text goes into the file unchanged, while
// memory takes the leading decimal digits: "abc" becomes 0 and "12abc" becomes 12. Both values fit
// their rows, so the save succeeds.
TEST(CapacityForm, CdTextsAreWrittenAsTheyStandAndReadAsDecimals) {
  Folder folder;
  config::StationConfig cfg;
  cfg.SETCapacity = 1;
  cfg.F256M = 200;
  config::CCapacityForm form(cfg, folder.Ini());
  form.Initialise();
  // With a fixed capacity the CD slider ends 20 below the available figure: 200 - 20 = 180. Row 1
  // is the 256M row and row 0 the 128M row.
  EXPECT_EQ(form.controls().rows[1].cd_slider.upper, 180);
  form.controls().rows[0].cd.text = platform::GbkText("abc");
  form.controls().rows[1].cd.text = platform::GbkText("12abc");
  const config::DialogMessages m = form.Save();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].text.bytes(), Gbk("保存成功！"));
  const config::CProfile profile(folder.Ini());
  EXPECT_EQ(profile.ReadString("CAPACITY", "CD128M").bytes(), "abc");
  EXPECT_EQ(profile.ReadString("CAPACITY", "CD256M").bytes(), "12abc");
  EXPECT_EQ(profile.ReadString("CAPACITY", "SETCapacity").bytes(), "1");
  EXPECT_EQ(cfg.CD128M, 0);
  EXPECT_EQ(cfg.CD256M, 12);

  // Values outside a row's range are refused, whatever the slider shows.
  for (const char* text : {"-1", "255", "99999999999"}) {
    // The three texts lie below zero, one above the row's maximum of 254, and beyond what 32 bits
    // can hold. The last must not wrap round into the valid range.
    form.controls().rows[1].available.text = platform::GbkText(text);
    EXPECT_FALSE(form.Validate()) << text;
  }
  // The largest value the row accepts. Its CD text still reads as 12 from above, which fits well
  // below 254.
  form.controls().rows[1].available.text = platform::GbkText("254");
  EXPECT_TRUE(form.Validate());
}

// Drives three writers against a path that cannot be written, then against one that can. The
// second half matters as much as the first: it shows that the steps themselves are valid, so the
// failures before come from the write.
TEST(FailedWrites, AreToldAndNoSuccessIsClaimedForThem) {
  // The settings file below a regular file: no one, root included, can create or replace it.
  config_test::TempFolder folder;
  config_test::WriteFile(folder.File("blocker"), "a file, not a folder");
  // Uses the regular file as if it were a folder, which makes the path unusable whatever rights
  // the user running the tests has.
  const std::string ini = folder.File("blocker") + "/KVD40RB.INI";
  const platform::GbkText save_failed(
      Gbk("保存参数到配置文件(KVD40RB.INI)时发生错误，\n请重新设置参数并保存！"));
  const platform::GbkText saved(Gbk("保存成功！"));
  const platform::GbkText password_set(Gbk("密码已经生效！"));
  const platform::GbkText information(Gbk("信息"));

  {
    SCOPED_TRACE("capacity settings");
    config::StationConfig cfg;
    cfg.F1G = 900;
    cfg.CD1G = 100;
    cfg.SETCapacity = 1;
    config::CCapacityForm form(cfg, ini);
    form.Initialise();
    // Both new values are valid, as 200 is within 1000 - 20 = 980. The refusal must therefore come
    // from the write and not from the form's own checks.
    form.controls().rows[3].available.text = platform::GbkText("1000");
    form.controls().rows[3].cd.text = platform::GbkText("200");
    const config::DialogMessages m = form.Save();
    // Comparing the whole list also shows that no success message stands beside the failure.
    EXPECT_EQ(Shown(m), Shown({config::MessageBox(save_failed)}));
    EXPECT_EQ(cfg.F1G, 900) << "memory keeps what the file holds";
    EXPECT_EQ(cfg.CD1G, 100);
  }
  {
    SCOPED_TRACE("password change");
    config::StationConfig cfg;
    cfg.SECURITY = platform::GbkText("Old#1");
    config::CPasswordForm form(cfg, ini);
    form.Initialise();
    // Change mode must be on for the new password and its confirmation to count. The old password
    // is right and both new entries agree, so nothing but the write is left to fail.
    form.ClickChange(true);
    form.controls().password.text = platform::GbkText("Old#1");
    form.controls().new_password.text = platform::GbkText("New#2");
    form.controls().confirm.text = platform::GbkText("New#2");
    const config::CPasswordForm::Result r = form.Confirm();
    EXPECT_EQ(Shown(r.messages), Shown({config::MessageBox(save_failed, information)}));
    EXPECT_EQ(r.outcome, config::CPasswordForm::Outcome::kStayOpen);
    EXPECT_EQ(cfg.SECURITY.bytes(), "Old#1") << "the old password stays in force";
  }
  {
    SCOPED_TRACE("exit figures");
    config::StationConfig cfg;
    cfg.MONTH = 40;
    // The date comes in as a function, so the result does not depend on the day the test runs.
    config::CProductionFigures figures(cfg, ini, [] { return config::LocalDate{2026, 12, 15}; });
    // Zero reports the failed write. The same call on a writable file further down returns
    // something other than zero.
    EXPECT_EQ(figures.Exit(3), 0);
  }
  // The same steps on a file that can be written succeed and say so.
  {
    // One configuration serves all three steps here, and they share one settings file in the
    // temporary folder.
    config::StationConfig cfg;
    config::CCapacityForm form(cfg, folder.File("KVD40RB.INI"));
    form.Initialise();
    EXPECT_EQ(Shown(form.Save()), Shown({config::MessageBox(saved)}));
    cfg.SECURITY = platform::GbkText("Old#1");
    config::CPasswordForm password(cfg, folder.File("KVD40RB.INI"));
    password.Initialise();
    password.ClickChange(true);
    password.controls().password.text = platform::GbkText("Old#1");
    password.controls().new_password.text = platform::GbkText("New#2");
    password.controls().confirm.text = platform::GbkText("New#2");
    const config::CPasswordForm::Result r = password.Confirm();
    EXPECT_EQ(Shown(r.messages), Shown({config::MessageBox(password_set, information)}));
    // A completed password change also ends in kCancelled, so the outcome alone does not tell that
    // the change took effect. The message does.
    EXPECT_EQ(r.outcome, config::CPasswordForm::Outcome::kCancelled);
    config::CProductionFigures figures(cfg, folder.File("KVD40RB.INI"),
                                       [] { return config::LocalDate{2026, 12, 15}; });
    EXPECT_NE(figures.Exit(3), 0);
  }
}

// Guards the sample file against the dialog's rules: if a check is tightened or the sample edited
// so that they disagree, this test fails.
TEST(ParamSetForm, TheSampleSettingsOpenAndLeaveTheDialogWithoutComplaint) {
  Folder folder;
  // Works on a copy, so that nothing the form writes can alter the file in the source tree.
  config_test::WriteFile(folder.Ini(),
                         config_test::ReadFile(QM_SOURCE_DIR "/resources/settings/KVD40RB.INI"));
  config::StationConfig cfg;
  ASSERT_EQ(config::LoadConfiguration(folder.Ini(), cfg).result, config::ConfigLoadResult::kAccepted);
  config::CParamSetForm form(cfg, folder.Ini());
  form.Initialise();
  // Validate fills this in when it refuses, and the reason is printed with the failure to show
  // which field of the sample is at fault.
  config::CParamSetForm::Refusal refusal;
  EXPECT_TRUE(form.Validate(&refusal)) << refusal.reason.ToUtf8Lossy();
  // Exit runs without a prior Save. With valid fields it closes at once, whereas an invalid field
  // makes it ask first, as a later test shows.
  const config::CParamSetForm::Result r = form.Exit();
  EXPECT_EQ(r.outcome, config::CParamSetForm::Outcome::kClose);
  EXPECT_TRUE(r.messages.empty());
}

// Goes through Save, so it covers the check, the message and the focus together. The headline is
// general or names a group of settings, and the detail names the field itself.
TEST(ParamSetForm, ARefusalNamesTheWrongFieldAndPutsTheFocusOnIt) {
  using Controls = config::CParamSetForm::Controls;
  struct Case {
    // A pointer to member lets one loop spoil any control and then compare the same pointer with
    // the focus the form returns.
    config::ControlState Controls::*field;
    const char* text;
    const char* named;  // what the refusal's detail names
    // Rows that give three values get this headline. The prefix and label rows override it,
    // because their groups have headlines of their own.
    const char* headline = "请正确配置参数！";  // the one box's text
  } cases[] = {
      {&Controls::vendor, "", "厂商信息"},
      {&Controls::product, "", "产品型号"},
      {&Controls::vid, "", "VID"},
      {&Controls::pid, "", "PID"},
      {&Controls::vid, "ZZZZ", "VID"},
      {&Controls::vid, "12345", "VID"},
      {&Controls::pid, "0x12", "PID"},
      {&Controls::fixed_value, "", "固定值"},
      {&Controls::prefix, "12G4", "前缀", "设置序列号的参数出错！"},
      {&Controls::start_value, "", "启始值"},
      {&Controls::label, "ABCDEFGHI", "卷标设置", "卷标的参数输入错误"},
      // The files production would refuse at its start, with the same texts.
      {&Controls::patch, "/nonexistent/patch.txt", "补丁文件」文件不存在"},
      {&Controls::patch, "/dev/zero", "补丁文件」不是普通文件"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named + std::string(" ") + c.text);
    config::StationConfig cfg = ValidSettings();
    Folder folder;
    config::CParamSetForm form(cfg, folder.Ini());
    form.Initialise();
    // Resets the whole control and not just its text, so nothing that Initialise put there can
    // affect the outcome. For the VID, "ZZZZ" fails for its letters and "12345" for its length;
    // for the PID, "0x12" fails because x is no hex digit.
    form.controls().*(c.field) = config::ControlState{};
    (form.controls().*(c.field)).text = platform::GbkText(Gbk(c.text));
    const config::CParamSetForm::Result r = form.Save();
    ASSERT_EQ(r.messages.size(), 1u);
    const config::DialogMessage& last = r.messages.back();
    EXPECT_EQ(last.text.bytes(), Gbk(c.headline));
    EXPECT_NE(last.detail.bytes().find(Gbk(c.named)), std::string::npos) << last.detail.bytes();
    EXPECT_EQ(r.focus, c.field);
    EXPECT_FALSE(std::filesystem::exists(folder.Ini()));  // nothing written
  }
  // With autorun the ISO image must be one, whole.
  for (const char* iso : {"", "/nonexistent/cd.iso", "/dev/null"}) {
    SCOPED_TRACE(iso);
    config::StationConfig cfg = ValidSettings();
    config::CParamSetForm form(cfg, "/nonexistent/KVD40RB.INI");
    form.Initialise();
    // Needed for the ISO check to apply at all: the valid settings pass without an ISO file while
    // autorun is off.
    form.ClickAutorun(true);
    form.SetIsoFile(platform::GbkText(iso));
    config::CParamSetForm::Refusal refusal;
    // The three paths are an empty one, one that does not exist, and one that exists but is a
    // device and not a regular file. Each must be refused with the focus field set to the ISO
    // control.
    EXPECT_FALSE(form.Validate(&refusal));
    EXPECT_EQ(refusal.field, &Controls::iso);
    EXPECT_NE(refusal.reason.bytes().find(Gbk("ISO文件")), std::string::npos);
  }
  // Four hex digits or fewer pass, in either case.
  for (const char* id : {"1", "abcd", "0FfE"}) {
    config::StationConfig cfg = ValidSettings();
    config::CParamSetForm form(cfg, "/nonexistent/KVD40RB.INI");
    form.Initialise();
    form.controls().vid.text = platform::GbkText(id);
    form.controls().pid.text = platform::GbkText(id);
    EXPECT_TRUE(form.Validate()) << id;
  }
}

// The counterpart of the refusal test: the same kind of wrong field leads to a question on Exit,
// where Save would give a plain refusal. Otherwise one bad value would trap the operator in the
// dialog.
TEST(ParamSetForm, InvalidFieldsStillLetTheOperatorLeaveWithoutSaving) {
  config::StationConfig cfg = ValidSettings();
  config::CParamSetForm form(cfg, "/nonexistent/KVD40RB.INI");
  form.Initialise();
  form.controls().prefix.text = platform::GbkText();
  const config::CParamSetForm::Result r = form.Exit();
  // The dialog asks instead of refusing: OK leaves without writing, Cancel stays on the field.
  EXPECT_EQ(r.outcome, config::CParamSetForm::Outcome::kAskToLeave);
  ASSERT_EQ(r.messages.size(), 1u);
  EXPECT_EQ(r.messages[0].kind, config::MessageKind::kQuestion);
  EXPECT_EQ(r.messages[0].text.bytes(), Gbk("请正确配置参数！"));
  EXPECT_NE(r.messages[0].detail.bytes().find(Gbk("前缀")), std::string::npos);
  // The focus is set even though the form only asks, so that the dialog knows where to go if the
  // operator stays.
  EXPECT_EQ(r.focus, &config::CParamSetForm::Controls::prefix);
}

// Both texts begin like an Argon2id hash but are incomplete, the second one after a well-formed
// parameter part. They must count as damaged and not as plain text, or the stored string itself
// would work as the password.
TEST(PasswordForm, ADamagedStoredPasswordIsNamedAndSaysHowToReset) {
  for (const char* stored : {"$argon2id$broken", "$argon2id$v=19$m=65536,t=2,p=1$short"}) {
    SCOPED_TRACE(stored);
    EXPECT_EQ(config::ClassifyStoredPassword(platform::GbkText(stored)),
              config::StoredPasswordForm::kDamaged);
    config::StationConfig cfg;
    cfg.SECURITY = platform::GbkText(stored);
    config::CPasswordForm form(cfg, "/nonexistent/KVD40RB.INI");
    form.Initialise();
    // Runs the normal entry and the password change on the same form. The fields are filled again
    // in each round, so the second does not depend on what the first left in them.
    for (bool change : {false, true}) {
      form.ClickChange(change);
      form.controls().password.text = platform::GbkText(stored);
      form.controls().new_password.text = platform::GbkText("new");
      form.controls().confirm.text = platform::GbkText("new");
      const config::CPasswordForm::Result r = form.Confirm();
      EXPECT_EQ(r.outcome, config::CPasswordForm::Outcome::kStayOpen);
      ASSERT_EQ(r.messages.size(), 1u);
      EXPECT_NE(r.messages[0].text.bytes(), Gbk("密码不正确，请重新输入。"));
      // The message has to point to the SECURITY entry, since typing another password cannot help
      // here. For the same reason it must differ from the text for a wrong password.
      EXPECT_NE(r.messages[0].text.bytes().find("SECURITY="), std::string::npos);
      EXPECT_NE(r.messages[0].text.bytes().find(Gbk("损坏")), std::string::npos);
    }
  }
}

TEST(PasswordForm, ForgettingZeroesTheTypedBytesWhereTheyLay) {
  config::StationConfig cfg;
  config::CPasswordForm form(cfg, "/nonexistent/KVD40RB.INI");
  form.Initialise();
  // Longer than any short-string buffer, so the bytes live in the text's own allocation.
  const std::string typed(48, 'p');
  form.controls().password.text = platform::GbkText(typed);
  // Taken before the entries are cleared, since afterwards the text no longer leads to the old
  // bytes. The last check reads through this pointer, so it relies on the text keeping its buffer
  // when it is emptied.
  const char* where = form.controls().password.text.data();
  form.ForgetEntries();
  EXPECT_TRUE(form.controls().password.text.empty());
  EXPECT_EQ(std::string(where, typed.size()), std::string(typed.size(), '\0'));
}

// The limit for the CD area is the available capacity less 20, or the row's maximum less 20 when
// the capacity is 0. With 10 available the limit would be negative, yet a CD area of 0 is
// accepted.
TEST(CapacityForm, ACdAreaThatCannotFitItsRowIsRefusedAndNamed) {
  struct Case {
    std::int32_t available;  // F256M
    const char* cd;          // CD256M field
    bool accepted;
  } cases[] = {
      {0, "999", false},   // not fixed: the CD area must still fit the 256 MB flash
      {0, "234", true},    // 254 - 20
      {0, "235", false},
      {200, "180", true},  // fixed: up to the available capacity less 20
      {200, "181", false},
      {200, "0", true},
      {10, "0", true},     // no CD area always fits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.available) + " / " + c.cd);
    Folder folder;
    config::StationConfig cfg;
    cfg.SETCapacity = 1;
    cfg.F256M = c.available;
    config::CCapacityForm form(cfg, folder.Ini());
    form.Initialise();
    form.controls().rows[1].cd.text = platform::GbkText(c.cd);
    const config::DialogMessages m = form.Save();
    ASSERT_EQ(m.size(), 1u);
    if (c.accepted) {
      EXPECT_EQ(m[0].text.bytes(), Gbk("保存成功！"));
      // An accepted case has written the file, so the checks for a refusal below must not run for
      // it.
      continue;
    }
    EXPECT_EQ(m[0].text.bytes(), Gbk("容量不正确请重新输入！"));
    EXPECT_NE(m[0].detail.bytes().find("256M"), std::string::npos) << m[0].detail.bytes();
    EXPECT_FALSE(std::filesystem::exists(folder.Ini()));
  }
}
