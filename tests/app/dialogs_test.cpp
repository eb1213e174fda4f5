// The dialogs driven through their real widgets: settings, capacity, password, statistics,
// disk information, about and message.
#include <stdlib.h>

#include <QCheckBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTreeView>
#include <QtTest>
#include <memory>

#include "app/qt/about_dlg.h"
#include "app/qt/capacity_dlg.h"
#include "app/qt/day_chart.h"
#include "app/qt/disk_info_dlg.h"
#include "app/qt/message_dlg.h"
#include "app/qt/param_set_dlg.h"
#include "app/qt/password_dlg.h"
#include "app/qt/statistics_dlg.h"
#include "app/qt/translations.h"
#include "app/modal_answerer.h"
#include "app/test_folder.h"
#include "config/ecc_limit.h"
#include "config/profile.h"
#include "engine/slot_model.h"
#include "platform/ui_channel.h"
#include "station/scripted_stages.h"
#include "station/station.h"

namespace {

// Gives a UTF-8 literal as GBK bytes, the form in which the settings file keeps these texts. The
// literal must have a GBK form, because the conversion's result is dereferenced at once.
std::string Gbk(const char* utf8) { return platform::GbkText::FromUtf8(utf8)->bytes(); }

// Finds a control by object name, so the names are a contract between the dialogs and these tests.
// findChild also gives null when the named object is of another class than T. Either way qFatal
// ends the whole test program, which is why callers use the result without a null check.
template <typename T>
T* Find(QWidget* dialog, const char* name) {
  T* w = dialog->findChild<T*>(QString::fromLatin1(name));
  if (w == nullptr) qFatal("no control %s", name);
  return w;
}

// Replaces a field's text the way the operator does: select all, then type.
void Type(QLineEdit* edit, const QString& text) {
  // Selecting all and pressing Delete clears the field whatever it held. The keys then go through
  // the field's own validator and length limit one at a time, so a refused character is just not
  // entered: "9a00" can leave "900" behind.
  edit->setFocus();
  edit->selectAll();
  QTest::keyClick(edit, Qt::Key_Delete);
  if (text.isEmpty()) return;
  bool ascii = true;
  for (QChar ch : text) ascii = ascii && ch.unicode() < 0x80;
  if (ascii) {
    QTest::keyClicks(edit, text);
  } else {
    // QTest types ASCII keys only; other text arrives as an input method would deliver it.
    edit->setText(text);
    // setText emits textChanged but not textEdited, the signal of an operator's edit, so it is
    // emitted by hand. setText is also not held back by a validator, which is why the byte limits
    // for Chinese text are tested by calling validate directly.
    emit edit->textEdited(text);
  }
}

// QAbstractButton covers push buttons, radios and check boxes alike. click() does nothing on a
// disabled button, so the state is checked first to turn a silent miss into a recorded failure.
// QVERIFY2 returns from this helper alone; the calling test goes on.
void Click(QWidget* dialog, const char* name) {
  QAbstractButton* b = Find<QAbstractButton>(dialog, name);
  QVERIFY2(b->isEnabled(), name);
  b->click();
}

// Opens the settings file anew on each call, so it shows what was written rather than what
// config::TheStationConfig holds. "<missing>" tells an absent key from one with an empty value.
std::string Value(const TestFolder& folder, const char* section, const char* key) {
  return config::CProfile(folder.Ini()).ReadString(section, key, "<missing>").bytes();
}

const char* kSaved = "保存成功";
const char* kConfigure = "请正确配置参数！";
const char* kTitle = "(沃睿捷核3号ZPL)工厂量产工具V2.0A";

}  // namespace

// Qt Test runs the private slots in the order of declaration, initTestCase once before them and
// init and cleanup around each. A typical settings test loads an INI from its own folder, acts on
// named controls, then compares the boxes seen, the file and the station's record. That record,
// like engine::SlotRecords and engine::ProductionCount, is shared by the process, so a test must
// set the values it depends on.
class DialogsTest : public QObject {
  Q_OBJECT

 private slots:
  // As the station does at start-up: Qt's own texts in Chinese.
  void initTestCase() { QVERIFY(InstallChineseTranslations(*qApp)); }
  // A fresh answerer per test keeps boxes seen and answers queued in one test from reaching the
  // next. cleanup runs after a failed test as well. With no answer queued a box is confirmed, as
  // the second clear of the statistics test shows.
  void init() { answerer_ = std::make_unique<ModalAnswerer>(); }
  void cleanup() { answerer_.reset(); }

  // --- parameter settings ---

  void SettingsRefuseReservedWordsAndWriteNothing() {
    // Fields and words are paired by index. VOREL comes once in lower case between blanks and once
    // in upper case between other letters, so neither case nor surroundings may hide it; MEMOBYTE
    // stands alone.
    const char* const fields[] = {"edit1032", "edit1034", "edit1053"};
    const char* const words[] = {" vorel ", "MEMOBYTE", "xVORELx"};
    for (int i = 0; i < 3; ++i) {
      TestFolder folder;
      // The added text continues the KVD40RB_IIR section that ValidIni leaves open, so DISK_NAME
      // belongs there until [SYSTEM] starts. The three serial values are filled in because the
      // dialog checks them even while their fields are disabled; an empty one would bring a
      // refusal of its own.
      QVERIFY(folder.Load(TestFolder::ValidIni("DISK_NAME=-\r\n[SYSTEM]\r\nINVARIABLENO=1\r\n"
                                               "PREFIXNO=2\r\nSTARENO=3\r\n")));
      const std::string before = folder.ReadIni();
      CParamSetDlg dialog(folder.Ini());
      dialog.show();
      Type(Find<QLineEdit>(&dialog, fields[i]), QString::fromLatin1(words[i]));
      Click(&dialog, "button1");
      QCOMPARE(answerer_->seen().size(), std::size_t{1});
      QCOMPARE(answerer_->seen()[0].caption, QStringLiteral("Input Error!"));
      QCOMPARE(answerer_->seen()[0].text, QString::fromUtf8(kConfigure));
      QCOMPARE(folder.ReadIni(), before);
      QVERIFY(dialog.isVisible());
      answerer_->Clear();
    }
  }

  // One refusal, one box, worded in Chinese: "Input Error!" is the title of a reserved-word
  // refusal, never a box of its own before the explanation; saving and leaving tell the same.
  void EachSettingsRefusalIsOneBoxInChinese() {
    // The rows cover four kinds of refusal, and title and text depend on the kind. "四个汉字A" is four
    // characters of two GBK bytes and a letter, 9 bytes against a limit of 8; the G in "12G4" is
    // no hex digit; an empty PID is refused outright.
    struct Case {
      const char* field;  // the edit typed into
      const char* typed;
      const char* title;  // the box's
      const char* text;
      const char* named;  // what its detail line names
    } cases[] = {
        {"edit1032", " vorel ", "Input Error!", kConfigure, "「厂商信息」含有保留字"},
        {"edit1034", "MEMOBYTE", "Input Error!", kConfigure, "「产品型号」含有保留字"},
        {"edit1053", "xVORELx", "Input Error!", kConfigure, "「卷标设置」含有保留字"},
        {"edit1053", "四个汉字A", "信息", "卷标的参数输入错误", "「卷标设置」最多8个字节"},
        {"edit1020", "12G4", kTitle, "设置序列号的参数出错！", "「前缀」"},
        {"edit1033", "", kTitle, kConfigure, "「PID」不能为空"},
    };
    for (const Case& c : cases) {
      const QString trace = QString::fromUtf8(c.field) + QLatin1Char(' ') + QString::fromUtf8(c.typed);
      TestFolder folder;
      // SERIALOPNO 2 is the incrementing mode, in which the prefix field is enabled. In a mode
      // that disables it the "12G4" row could not be typed.
      QVERIFY(folder.Load(TestFolder::ValidIni("DISK_NAME=-\r\n[SYSTEM]\r\nSERIALOPNO=2\r\n"
                                               "INVARIABLENO=1\r\nPREFIXNO=2\r\nSTARENO=3\r\n")));
      const std::string before = folder.ReadIni();
      CParamSetDlg dialog(folder.Ini());
      dialog.show();
      Type(Find<QLineEdit>(&dialog, c.field), QString::fromUtf8(c.typed));
      // The dialog's message boxes are modal: the click returns once the last one was answered.
      Click(&dialog, "button1");
      QVERIFY2(answerer_->seen().size() == 1, qPrintable(trace + QLatin1Char(' ') + answerer_->Texts().join(" | ")));
      QCOMPARE(answerer_->seen()[0].caption, QString::fromUtf8(c.title));
      QCOMPARE(answerer_->seen()[0].text, QString::fromUtf8(c.text));
      QVERIFY2(answerer_->seen()[0].detail.contains(QString::fromUtf8(c.named)),
               qPrintable(trace + QLatin1Char(' ') + answerer_->seen()[0].detail));
      QCOMPARE(folder.ReadIni(), before);
      answerer_->Clear();
      // Leaving asks once, in the same words; Cancel stays on the field.
      answerer_->Queue(ModalAnswerer::Answer::kCancel);
      // The answer is queued beforehand because reject() opens the box and does not return until
      // it was answered. The list was cleared above, so the count of one below is the leaving box
      // alone.
      dialog.reject();
      QVERIFY2(answerer_->seen().size() == 1, qPrintable(trace + QLatin1Char(' ') + answerer_->Texts().join(" | ")));
      QCOMPARE(answerer_->seen()[0].caption, QString::fromUtf8(c.title));
      QCOMPARE(answerer_->seen()[0].text, QString::fromUtf8(c.text));
      QVERIFY(answerer_->seen()[0].detail.contains(QString::fromUtf8(c.named)));
      QVERIFY(dialog.isVisible());
      answerer_->Clear();
    }
  }

  void SettingsTabGoesByTheRowsOfTheFormWithOneStopPerRadioGroup() {
    TestFolder folder;
    QVERIFY(folder.Load(TestFolder::ValidIni("SCAN_GRADE=2\r\n")));
    CParamSetDlg dialog(folder.Ini());
    dialog.show();
    // Focus exists only in an active window, and QApplication::focusWidget() gives null without
    // one. The loop below uses that pointer directly, so the test waits for activation first.
    QApplication::setActiveWindow(&dialog);
    QTRY_COMPARE(QApplication::activeWindow(), static_cast<QWidget*>(&dialog));
    Find<QLineEdit>(&dialog, "edit1032")->setFocus();
    QStringList order{QApplication::focusWidget()->objectName()};
    // Tab is pressed until the starting field comes round again, so order holds one full ring. The
    // bound of 40 ends the walk if the ring never returns to its start.
    for (int i = 0; i < 40 && order.size() < 40; ++i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      const QString name = QApplication::focusWidget()->objectName();
      if (name == order.front()) break;
      order << name;
    }
    // Each radio group is one stop, at its checked radio (the grade 2 scan, the settings'
    // defaults elsewhere); the disabled fields of the defaults are skipped.
    int radio_stops_scan = 0;
    for (const QString& n : order) {
      if (n == "radio1064" || n == "radio1065" || n == "radio1066" || n == "radio1071") ++radio_stops_scan;
    }
    QCOMPARE(radio_stops_scan, 1);
    QVERIFY(order.contains("radio1066"));
    const QStringList rows = {"edit1032", "edit1034", "edit1011", "edit1033"};
    QCOMPARE(order.mid(0, 4), rows);
    // The first row of the disk settings before the second.
    QVERIFY(order.indexOf("check1040") < order.indexOf("edit1053"));
    // edit1032 is the start of the walk at index 0, and indexOf gives -1 for a name not met, so
    // this also proves that button1 was reached. The next check wants button2 as the very next
    // stop.
    QVERIFY(order.indexOf("button1") > order.indexOf("edit1032"));
    QVERIFY(order.indexOf("button2") == order.indexOf("button1") + 1);
  }

  void SettingsVendorAndProductTakeNoMoreThanTheIirTableKeeps() {
    TestFolder folder;
    QVERIFY(folder.Load(TestFolder::ValidIni()));
    CParamSetDlg dialog(folder.Ini());
    dialog.show();
    // The IIR table keeps 8 bytes of the vendor text and 16 of the product text.
    QLineEdit* vendor = Find<QLineEdit>(&dialog, "edit1032");
    Type(vendor, QStringLiteral("ABCDEFGHIJ"));
    QCOMPARE(vendor->text(), QStringLiteral("ABCDEFGH"));
    QLineEdit* product = Find<QLineEdit>(&dialog, "edit1034");
    Type(product, QStringLiteral("0123456789abcdefXYZ"));
    QCOMPARE(product->text(), QStringLiteral("0123456789abcdef"));
    // Counted in GBK bytes: a Chinese character takes two.
    QString text = QString::fromUtf8("深圳厂家");
    // validate takes both text and cursor position by reference, so it needs variables. Four
    // Chinese characters make 8 bytes and fit the vendor, an added A makes 9 and does not; for the
    // product eight characters make 16 and fit, nine make 18.
    int pos = 0;
    QCOMPARE(vendor->validator()->validate(text, pos), QValidator::Acceptable);
    text = QString::fromUtf8("深圳厂家A");
    QCOMPARE(vendor->validator()->validate(text, pos), QValidator::Invalid);
    text = QString::fromUtf8("一二三四五六七八");
    QCOMPARE(product->validator()->validate(text, pos), QValidator::Acceptable);
    text = QString::fromUtf8("一二三四五六七八九");
    QCOMPARE(product->validator()->validate(text, pos), QValidator::Invalid);
  }

  void SettingsLabelOfEightBytesIsAcceptedNineRefused() {
    TestFolder folder;
    QVERIFY(folder.Load(TestFolder::ValidIni("DISK_NAME=-\r\n[SYSTEM]\r\nINVARIABLENO=1\r\n"
                                             "PREFIXNO=2\r\nSTARENO=3\r\n")));
    CParamSetDlg dialog(folder.Ini());
    dialog.show();
    QLineEdit* label = Find<QLineEdit>(&dialog, "edit1053");
    Type(label, QString::fromUtf8("四个汉字A"));
    Click(&dialog, "button1");
    QCOMPARE(answerer_->seen().size(), std::size_t{1});
    QCOMPARE(answerer_->seen()[0].text, QString::fromUtf8("卷标的参数输入错误"));
    QCOMPARE(answerer_->seen()[0].caption, QString::fromUtf8("信息"));
    QCOMPARE(Value(folder, "KVD40RB_IIR", "DISK_NAME"), "-");
    answerer_->Clear();

    Type(label, QString::fromUtf8("四个汉字"));
    Click(&dialog, "button1");
    QTRY_COMPARE(answerer_->seen().size(), std::size_t{1});
    QCOMPARE(answerer_->seen()[0].text, QString::fromUtf8(kSaved));
    QCOMPARE(answerer_->seen()[0].caption, QString::fromUtf8("提示"));
    QCOMPARE(Value(folder, "KVD40RB_IIR", "DISK_NAME"), Gbk("四个汉字"));
    QCOMPARE(config::TheStationConfig().DISK_NAME.bytes(), Gbk("四个汉字"));
    QVERIFY(dialog.isVisible());  // saving does not close
  }

  void SettingsSerialFieldsMustHoldHexEvenWhenDisabled() {
    TestFolder folder;
    QVERIFY(folder.Load(TestFolder::ValidIni("DISK_NAME=-\r\n[SYSTEM]\r\nSERIALOPNO=0\r\n"
                                             "INVARIABLENO=1\r\nPREFIXNO=2\r\nSTARENO=3\r\n")));
    CParamSetDlg dialog(folder.Ini());
    dialog.show();
    QLineEdit* fixed = Find<QLineEdit>(&dialog, "edit1019");
    QLineEdit* prefix = Find<QLineEdit>(&dialog, "edit1020");
    QLineEdit* start = Find<QLineEdit>(&dialog, "edit1021");
    QVERIFY(!fixed->isEnabled() && !prefix->isEnabled() && !start->isEnabled());
    QCOMPARE(fixed->maxLength(), 16);
    QCOMPARE(prefix->maxLength(), 8);
    QCOMPARE(start->maxLength(), 8);

    // Incrementing enables prefix and start value; a non-hex prefix is refused.
    Click(&dialog, "radio1018");
    QVERIFY(!fixed->isEnabled() && prefix->isEnabled() && start->isEnabled());
    Type(prefix, QStringLiteral("12G4"));
    Click(&dialog, "button1");
    QCOMPARE(answerer_->seen().size(), std::size_t{1});
    QCOMPARE(answerer_->seen()[0].text, QString::fromUtf8("设置序列号的参数出错！"));
    QVERIFY(answerer_->seen()[0].detail.contains(QString::fromUtf8("前缀")));
    answerer_->Clear();

    // Lower-case hex passes and is written as typed.
    Type(prefix, QStringLiteral("ab12"));
    Click(&dialog, "button1");
    QTRY_COMPARE(answerer_->seen().size(), std::size_t{1});
    QCOMPARE(answerer_->seen()[0].text, QString::fromUtf8(kSaved));
    QCOMPARE(Value(folder, "SYSTEM", "PREFIXNO"), "ab12");
    QCOMPARE(Value(folder, "SYSTEM", "SERIALOPNO"), "2");
    answerer_->Clear();

    // Automatic disables all three; an empty one still refuses the exit, with no own message.
    Click(&dialog, "radio1016");
    QVERIFY(!fixed->isEnabled() && !prefix->isEnabled() && !start->isEnabled());
    // The field is disabled, so no key can empty it. Both the form's own text and the widget are
    // cleared to keep the two in step: clear() does not emit textEdited, the signal of an
    // operator's edit.
    dialog.form().controls().fixed_value.text = platform::GbkText();
    fixed->clear();
    answerer_->Queue(ModalAnswerer::Answer::kCancel);  // stay and mend it
    dialog.reject();
    QTRY_COMPARE(answerer_->seen().size(), std::size_t{1});
    QCOMPARE(answerer_->seen()[0].text, QString::fromUtf8(kConfigure));
    QVERIFY(dialog.isVisible());
  }

  void SettingsBootDiskPreselectsHddAndDisablesTheRest() {
    TestFolder folder;
    // The settings start with all that the boot disk takes away: autorun on with an ISO path, and
    // the local choice checked. Otherwise the unchecked and disabled controls below would prove
    // little.
    QVERIFY(folder.Load(TestFolder::ValidIni("AUTORUN=1\r\nISO_FILE=" + folder.WriteIso("cd.iso") +
                                             "\r\nDISK_TAG=1\r\n[OPERATE]\r\nFORMAT_TYPE=0\r\n")));
    CParamSetDlg dialog(folder.Ini());
    dialog.show();
    QVERIFY(Find<QRadioButton>(&dialog, "radio1012")->isChecked());
    QVERIFY(Find<QRadioButton>(&dialog, "radio1044")->isChecked());  // local
    QVERIFY(Find<QLineEdit>(&dialog, "edit1054")->isEnabled());      // ISO, autorun on
    QVERIFY(!Find<QRadioButton>(&dialog, "radio1015")->isEnabled());

    Click(&dialog, "radio1013");
    QVERIFY(Find<QRadioButton>(&dialog, "radio1013")->isChecked());
    QVERIFY(!Find<QRadioButton>(&dialog, "radio1012")->isChecked());
    QVERIFY(Find<QRadioButton>(&dialog, "radio1015")->isChecked());  // HDD
    QVERIFY(Find<QRadioButton>(&dialog, "radio1015")->isEnabled());
    QVERIFY(!Find<QRadioButton>(&dialog, "radio1014")->isChecked());
    QVERIFY(Find<QRadioButton>(&dialog, "radio1014")->isEnabled());
    for (const char* name : {"radio1045", "radio1044", "check1040"}) {
      QAbstractButton* b = Find<QAbstractButton>(&dialog, name);
      QVERIFY2(!b->isChecked() && !b->isEnabled(), name);
    }
    QVERIFY(!Find<QLineEdit>(&dialog, "edit1054")->isEnabled());
    QVERIFY(!Find<QPushButton>(&dialog, "button1043")->isEnabled());

    // ZIP then normal: ZIP and HDD go disabled, removable is checked, autorun is back.
    Click(&dialog, "radio1014");
    QVERIFY(Find<QRadioButton>(&dialog, "radio1014")->isChecked());
    QVERIFY(!Find<QRadioButton>(&dialog, "radio1015")->isChecked());
    Click(&dialog, "radio1012");
    QVERIFY(!Find<QRadioButton>(&dialog, "radio1014")->isEnabled());
    QVERIFY(Find<QRadioButton>(&dialog, "radio1045")->isChecked());
    QVERIFY(Find<QCheckBox>(&dialog, "check1040")->isEnabled());
    // Autorun was unchecked by the boot disk and going back does not check it again, so the ISO
    // field stays disabled although check1040 is enabled. Checking it by hand brings the field
    // back.
    QVERIFY(!Find<QLineEdit>(&dialog, "edit1054")->isEnabled());  // autorun unchecked
    Click(&dialog, "check1040");
    QVERIFY(Find<QLineEdit>(&dialog, "edit1054")->isEnabled());
  }

  void SettingsScanGradeSevenShowsNoRadioAndSavesZero() {
    TestFolder folder;
    QVERIFY(folder.Load(TestFolder::ValidIni("SCAN_GRADE=1\r\n[OPERATE]\r\nFORMAT_TYPE=1\r\n"
                                             "[SYSTEM]\r\nINVARIABLENO=1\r\nPREFIXNO=2\r\nSTARENO=3\r\n")));
    // Loading refuses a grade out of range; the dialog meets one when the record holds it.
    config::TheStationConfig().SCAN_GRADE = 7;
    // The constructor fills the controls from the record in memory, so the grade of 7 has to be in
    // place before this line.
    CParamSetDlg dialog(folder.Ini());
    dialog.show();
    for (const char* name : {"radio1064", "radio1065", "radio1066", "radio1071"}) {
      QVERIFY2(!Find<QRadioButton>(&dialog, name)->isChecked(), name);
    }
    // FORMAT_TYPE 1: the hidden CD radio exists and is checked.
    QRadioButton* cd = Find<QRadioButton>(&dialog, "radio1038");
    // isVisible is false for a hidden control even in a shown dialog, while isChecked still holds
    // its state. The radio agrees with FORMAT_TYPE 1, which the save further down must keep.
    QVERIFY(cd->isChecked());
    QVERIFY(!cd->isVisible());
    QVERIFY(!Find<QLineEdit>(&dialog, "edit1077")->isVisible());  // hidden ECC field
    QCOMPARE(Find<QLineEdit>(&dialog, "edit1077")->text(), QStringLiteral("4"));
    // No [VERIFY] section: the final test is off; choosing full mode is saved with the rest.
    QVERIFY(Find<QRadioButton>(&dialog, "radio1226")->isChecked());
    QCOMPARE(Find<QRadioButton>(&dialog, "radio1228")->text(), QString::fromUtf8("全面校验（模式2）"));
    Click(&dialog, "radio1228");
    QVERIFY(!Find<QRadioButton>(&dialog, "radio1226")->isChecked());
    QVERIFY(!Find<QRadioButton>(&dialog, "radio1227")->isChecked());
    Click(&dialog, "button1");
    QTRY_COMPARE(answerer_->seen().size(), std::size_t{1});
    QCOMPARE(Value(folder, "VERIFY", "MODE"), "2");
    QVERIFY(Find<QRadioButton>(&dialog, "radio1228")->isChecked());  // reloaded
    QCOMPARE(config::TheStationConfig().MODE, 2);
    // With no scan radio checked the save writes grade 0 in place of the 7, and reloading that
    // file then checks radio1064.
    QCOMPARE(Value(folder, "KVD40RB_IIR", "SCAN_GRADE"), "0");
    QCOMPARE(Value(folder, "OPERATE", "FORMAT_TYPE"), "1");
    QVERIFY(Find<QRadioButton>(&dialog, "radio1064")->isChecked());  // reloaded
    // An empty label was saved as "-" and shows empty.
    QCOMPARE(Value(folder, "KVD40RB_IIR", "DISK_NAME"), "-");
    QVERIFY(Find<QLineEdit>(&dialog, "edit1053")->text().isEmpty());
  }

  void SettingsBlankVendorEndsInTheReadErrorMessage() {
    TestFolder folder;
    QVERIFY(folder.Load(TestFolder::ValidIni("[SYSTEM]\r\nINVARIABLENO=1\r\nPREFIXNO=2\r\nSTARENO=3\r\n")));
    CParamSetDlg dialog(folder.Ini());
    dialog.show();
    Type(Find<QLineEdit>(&dialog, "edit1032"), QStringLiteral("   "));
    Click(&dialog, "button1");
    // Blanks alone lead to neither the kConfigure refusal nor the saved box. The one box is about
    // the settings file failing to read, and it asks for the values to be set and saved again.
    QTRY_COMPARE(answerer_->seen().size(), std::size_t{1});
    QCOMPARE(answerer_->seen()[0].text,
             QString::fromUtf8("配置文件(KVD40RB.INI)读取错误，\n请重新设置参数并保存！"));
    QCOMPARE(answerer_->seen()[0].caption, QString::fromUtf8("(沃睿捷核3号ZPL)工厂量产工具V2.0A"));
  }

  void SettingsShowAndSaveGbkValuesByteForByte() {
    TestFolder folder;
    // A vendor text in GBK, and an ISO path whose bytes are not valid GBK at all.
    const std::string vendor = Gbk("深圳厂家");
    const std::string iso = folder.WriteIso("\xff\xfe.iso");
    // The keys run crosswise to the names used in these tests: edit1032, the vendor field, shows
    // P_NAME, and edit1034, the product field, is stored as V_NAME. Swapping them in the file or
    // in the checks below would break the test.
    QVERIFY(folder.Load("[KVD40RB_IIR]\r\nV_NAME=Prod\r\nP_NAME=" + vendor + "\r\nVID=1234\r\n"
                        "PID=5678\r\nAUTORUN=1\r\nISO_FILE=" + iso + "\r\n[SYSTEM]\r\n"
                        "INVARIABLENO=1\r\nPREFIXNO=2\r\nSTARENO=3\r\n"));
    CParamSetDlg dialog(folder.Ini());
    dialog.show();
    QCOMPARE(Find<QLineEdit>(&dialog, "edit1032")->text(), QString::fromUtf8("深圳厂家"));
    // Only this field is edited, but the save writes the others as well. The ISO path has bytes
    // that its displayed text need not give back, so the original bytes have to be kept for an
    // untouched field.
    Type(Find<QLineEdit>(&dialog, "edit1034"), QString::fromUtf8("新型号"));
    Click(&dialog, "button1");
    QTRY_COMPARE(answerer_->seen().size(), std::size_t{1});
    QCOMPARE(answerer_->seen()[0].text, QString::fromUtf8(kSaved));
    QCOMPARE(Value(folder, "KVD40RB_IIR", "P_NAME"), vendor);
    QCOMPARE(Value(folder, "KVD40RB_IIR", "ISO_FILE"), iso);
    QCOMPARE(Value(folder, "KVD40RB_IIR", "V_NAME"), Gbk("新型号"));
    QCOMPARE(config::TheStationConfig().V_NAME.bytes(), Gbk("新型号"));
  }

  void SettingsInvalidFieldsAreNamedAndNeverTrapTheOperator() {
    TestFolder folder;
    QVERIFY(folder.Load(TestFolder::ValidIni("[SYSTEM]\r\nINVARIABLENO=1\r\nPREFIXNO=2\r\nSTARENO=3\r\n")));
    const std::string before = folder.ReadIni();
    CParamSetDlg dialog(folder.Ini());
    dialog.show();
    QLineEdit* pid = Find<QLineEdit>(&dialog, "edit1033");
    Type(pid, QString());  // PID emptied
    Click(&dialog, "button1");
    QTRY_COMPARE(answerer_->seen().size(), std::size_t{1});
    QCOMPARE(answerer_->seen()[0].text, QString::fromUtf8(kConfigure));
    QVERIFY(answerer_->seen()[0].detail.contains(QStringLiteral("PID")));
    QTRY_COMPARE(dialog.focusWidget(), static_cast<QWidget*>(pid));
    answerer_->Clear();

    // Escape asks; Cancel stays on the field, OK leaves without writing.
    answerer_->Queue(ModalAnswerer::Answer::kCancel);
    // The focus is moved away first; otherwise it would still be on the PID from the earlier
    // refusal and its return would prove nothing.
    Find<QLineEdit>(&dialog, "edit1032")->setFocus();
    QTest::keyClick(&dialog, Qt::Key_Escape);
    QTRY_COMPARE(answerer_->seen().size(), std::size_t{1});
    QCOMPARE(answerer_->seen()[0].text, QString::fromUtf8(kConfigure));
    QVERIFY(dialog.isVisible());
    QTRY_COMPARE(dialog.focusWidget(), static_cast<QWidget*>(pid));
    // button2 asks as Escape did. With no answer queued the box is confirmed, which leaves the
    // dialog in spite of the empty PID.
    Click(&dialog, "button2");
    QTRY_VERIFY(!dialog.isVisible());
    QCOMPARE(folder.ReadIni(), before);  // leaving writes nothing
  }

  void SettingsPathFieldsShowTheFileSystemsNames() {
    TestFolder folder;
    const std::string iso = folder.WriteIso("\xe9\x95\x9c\xe5\x83\x8f/\xe6\xb5\x8b\xe8\xaf\x95.ISO");  // UTF-8
    // Paths are kept as the file system's bytes, UTF-8 here, and not converted to GBK as the
    // vendor and label texts are. The checks below compare the widgets with readable names and the
    // file with these raw bytes.
    const std::string typed = folder.WriteIso("\xe6\x96\xb0\xe7\x9b\x98.ISO");
    const QString dir = QString::fromStdString(folder.dir().string());
    QVERIFY(folder.Load(TestFolder::ValidIni("AUTORUN=1\r\nISO_FILE=" + iso + "\r\nPATCH_FILE=" +
                                             iso + "\r\n[SYSTEM]\r\nINVARIABLENO=1\r\n"
                                             "PREFIXNO=2\r\nSTARENO=3\r\n")));
    CParamSetDlg dialog(folder.Ini());
    dialog.show();
    QCOMPARE(Find<QLineEdit>(&dialog, "edit1054")->text(), dir + QString::fromUtf8("/镜像/测试.ISO"));
    QCOMPARE(Find<QLineEdit>(&dialog, "edit1069")->text(), dir + QString::fromUtf8("/镜像/测试.ISO"));
    // A typed path is stored as the file system names it.
    Type(Find<QLineEdit>(&dialog, "edit1054"), dir + QString::fromUtf8("/新盘.ISO"));
    Click(&dialog, "button1");
    QTRY_COMPARE(answerer_->seen().size(), std::size_t{1});
    QCOMPARE(answerer_->seen()[0].text, QString::fromUtf8(kSaved));
    QCOMPARE(Value(folder, "KVD40RB_IIR", "ISO_FILE"), typed);
    QCOMPARE(Value(folder, "KVD40RB_IIR", "PATCH_FILE"), iso);
    QCOMPARE(Find<QLineEdit>(&dialog, "edit1054")->text(), dir + QString::fromUtf8("/新盘.ISO"));
  }

  void SettingsBrowseReplacesTheFieldOnlyWhenConfirmed() {
    TestFolder folder;
    const std::string old_iso = folder.WriteIso("old.iso");
    QVERIFY(folder.Load(TestFolder::ValidIni("AUTORUN=1\r\nISO_FILE=" + old_iso + "\r\n[SYSTEM]\r\n"
                                             "INVARIABLENO=1\r\nPREFIXNO=2\r\nSTARENO=3\r\n")));
    const std::string iso = folder.WriteIso("disk.ISO");
    const std::string patch = (folder.dir() / "patch.TXT").string();
    std::ofstream(patch) << "patch";
    CParamSetDlg dialog(folder.Ini());
    dialog.show();
    QLineEdit* iso_field = Find<QLineEdit>(&dialog, "edit1054");
    QLineEdit* patch_field = Find<QLineEdit>(&dialog, "edit1069");
    QVERIFY(patch_field->isReadOnly());

    QStringList filters;
    // The handler is registered before the click, because the click blocks while the file dialog
    // is open and the handler runs inside that time. It serves one dialog, hence a new one before
    // each later click.
    answerer_->OnDialog([&filters](QDialog* d) {
      auto* files = qobject_cast<QFileDialog*>(d);
      filters = files->nameFilters();
      d->reject();
    });
    Click(&dialog, "button1043");
    QCOMPARE(filters, QStringList{QStringLiteral("ISO (*.ISO *.iso)")});
    QCOMPARE(iso_field->text(), QString::fromStdString(old_iso));  // cancelled: unchanged

    answerer_->OnDialog([&iso](QDialog* d) {
      // The operator types the file's path over the "*.ISO" / "*.TXT" pattern and opens it.
      d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(QString::fromStdString(iso));
      d->accept();
    });
    Click(&dialog, "button1043");
    QCOMPARE(iso_field->text(), QString::fromStdString(iso));
    answerer_->OnDialog([&patch](QDialog* d) {
      // The operator types the file's path over the "*.ISO" / "*.TXT" pattern and opens it.
      d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(QString::fromStdString(patch));
      d->accept();
    });
    Click(&dialog, "button1068");
    QCOMPARE(patch_field->text(), QString::fromStdString(patch));
    QCOMPARE(dialog.form().controls().patch.text.bytes(), patch);
    Click(&dialog, "button1");
    QTRY_COMPARE(answerer_->seen().size(), std::size_t{1});
    QCOMPARE(answerer_->seen()[0].text, QString::fromUtf8(kSaved));
    QCOMPARE(Value(folder, "KVD40RB_IIR", "ISO_FILE"), iso);
    QCOMPARE(Value(folder, "KVD40RB_IIR", "PATCH_FILE"), patch);
  }

  void SettingsFileDialogShowsItsColumnsInChinese() {
    TestFolder folder;
    QVERIFY(folder.Load(TestFolder::ValidIni("[SYSTEM]\r\nINVARIABLENO=1\r\nPREFIXNO=2\r\n"
                                             "STARENO=3\r\n")));
    const QDir dir(QString::fromStdString(folder.dir().string()));
    const QString sub = QString::fromUtf8("补丁"), file = QString::fromUtf8("说明.TXT");
    QVERIFY(dir.mkdir(sub));
    {
      // The inner block closes the file before the dialog reads it, so its size is settled:
      // "twelve bytes" is 12 characters long, the figure the size column is compared with.
      QFile f(dir.filePath(file));
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write("twelve bytes");
    }
    // The skin's font, in which the dates are wider than the columns Qt sizes for English.
    struct Font {
      // Keeps the application's font and puts it back in the destructor, so a QVERIFY that returns
      // early does not leave the wider font to later tests. The object has to exist before setFont
      // is called.
      QFont previous = QApplication::font();
      ~Font() { QApplication::setFont(previous); }
    } restore;
    QApplication::setFont(QFont(QStringLiteral("WenQuanYi Zen Hei"), 10));
    CParamSetDlg dialog(folder.Ini());
    dialog.show();

    // The handler only gathers texts, and the checks follow after the click. A QVERIFY in the
    // handler would return from the lambda alone, with the file dialog still open.
    QStringList headers, clipped;
    QMap<QString, QStringList> rows;  // by name: size, type and date as the detail view shows them
    answerer_->OnDialog([&](QDialog* d) {
      qobject_cast<QFileDialog*>(d)->setDirectory(dir);  // the operator goes to the folder
      auto* view = d->findChild<QTreeView*>(QStringLiteral("treeView"));
      QAbstractItemModel* model = view->model();
      // The root is asked for anew on each use, because the view's root index changes when the
      // dialog goes to another folder.
      const auto root = [view] { return view->rootIndex(); };
      const auto text = [&](int r, int c) { return model->index(r, c, root()).data().toString(); };
      // A column is wide enough when the view does not cut any of its texts with "...".
      const int margins =
          2 * (view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1);
      // Compares the full text of each row in column c with the header section's width; the
      // margins, added for both sides, are room the view needs beside the text.
      const auto fits = [&](int c) {
        for (int r = 0; r < model->rowCount(root()); ++r) {
          const int width = view->fontMetrics().horizontalAdvance(text(r, c)) + margins;
          if (width > view->header()->sectionSize(c)) return false;
        }
        return true;
      };
      // The file system model fills in while the event loop runs, so the state is polled: up to
      // 250 waits of 20 ms, 5 seconds in all, until both entries are there and columns 1 to 3 fit.
      // If that never happens the loop just ends and clipped reports the columns.
      for (int i = 0; i < 250 && !(model->rowCount(root()) >= 2 && fits(1) && fits(2) && fits(3));
           ++i) {
        QTest::qWait(20);
      }
      for (int c = 0; c < model->columnCount(root()); ++c) {
        headers << model->headerData(c, Qt::Horizontal).toString();
        if (c > 0 && !fits(c)) clipped << headers.back();
      }
      for (int r = 0; r < model->rowCount(root()); ++r) {
        for (int c = 1; c < 4; ++c) rows[text(r, 0)] << text(r, c);
      }
      d->reject();
    });
    Click(&dialog, "button1068");
    // Proves that a dialog opened and took the handler. Without it the empty lists would surface
    // only as confusing differences below.
    QVERIFY(!answerer_->HandlersLeft());

    const QLocale chinese(QLocale::Chinese, QLocale::China);
    const auto date = [&](const QString& name) {
      return chinese.toString(QFileInfo(dir.filePath(name)).lastModified(), QLocale::ShortFormat);
    };
    QCOMPARE(headers.size(), 4);
    // A folder has no size, so its first cell is empty. The expected dates come from the same
    // files through the Chinese short format, which keeps the test independent of when it runs.
    QCOMPARE(rows.value(sub), (QStringList{QString(), QString::fromUtf8("文件夹"), date(sub)}));
    QCOMPARE(rows.value(file), (QStringList{chinese.formattedDataSize(12),
                                            QString::fromUtf8("纯文本文档"), date(file)}));
    // A Latin letter would mean a text left in English. The file's own name ends in .TXT, but it
    // is the key of the map and not among the values tested.
    const QRegularExpression latin(QStringLiteral("[A-Za-z]"));
    for (const QString& t : headers + rows.value(sub) + rows.value(file)) {
      QVERIFY2(!t.contains(latin), qPrintable(t));
    }
    QCOMPARE(clipped, QStringList());
  }

  // --- capacity ---

  void CapacityRefuses127AndAccepts126InThe128MRow() {
    TestFolder folder;
    QVERIFY(folder.Load(TestFolder::ValidIni()));
    CCapacityDlg dialog(folder.Ini());
    dialog.show();
    QLineEdit* available = Find<QLineEdit>(&dialog, "edit1006");
    Type(available, QStringLiteral("127"));
    Click(&dialog, "button1");
    QTRY_COMPARE(answerer_->seen().size(), std::size_t{1});
    QCOMPARE(answerer_->seen()[0].text, QString::fromUtf8("容量不正确请重新输入！"));
    QCOMPARE(Value(folder, "CAPACITY", "F128M"), "<missing>");
    answerer_->Clear();

    Type(available, QStringLiteral("126"));
    // The slider and the unavailable field follow the typed value.
    QCOMPARE(Find<QSlider>(&dialog, "slider1078")->value(), 126);
    // The row ends at 126, so 126 available leaves 126 - 126 = 0 unavailable, and 127 is one too
    // many.
    QCOMPARE(Find<QLineEdit>(&dialog, "edit1005")->text(), QStringLiteral("0"));
    Click(&dialog, "button1");
    QTRY_COMPARE(answerer_->seen().size(), std::size_t{1});
    QCOMPARE(answerer_->seen()[0].text, QString::fromUtf8("保存成功！"));
    QCOMPARE(Value(folder, "CAPACITY", "F128M"), "126");
    QCOMPARE(config::TheStationConfig().F128M, 126);
    // SETCapacity 0: every CD field was "0" and is written so.
    for (const char* key : {"CD128M", "CD256M", "CD512M", "CD1G", "CD2G", "CD4G"}) {
      QCOMPARE(Value(folder, "CAPACITY", key), "0");
    }
    // Saved: the dialog closes.
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
  }

  // Values typed in the fields move their sliders and the unavailable figure as a slider's
  // move would; 确认 closes the dialog once it saved, and stays while it refuses.
  void CapacityTypedValuesMoveTheSlidersAndTheUnavailableFigure() {
    TestFolder folder;
    // SETCapacity 1 starts with the CD controls enabled. With F1G 1000 and CD1G 300 the values
    // typed below all differ from the saved ones, so the widgets have to move.
    QVERIFY(folder.Load(TestFolder::ValidIni("[CAPACITY]\r\nSETCapacity=1\r\nF1G=1000\r\n"
                                             "CD1G=300\r\n")));
    CCapacityDlg dialog(folder.Ini());
    dialog.show();
    QSlider* slider = Find<QSlider>(&dialog, "slider1081");
    QLineEdit* available = Find<QLineEdit>(&dialog, "edit1012");
    QLineEdit* unavailable = Find<QLineEdit>(&dialog, "edit1011");
    QSlider* cd_slider = Find<QSlider>(&dialog, "slider1087");
    QLineEdit* cd = Find<QLineEdit>(&dialog, "edit1022");
    // A CD size: its slider follows, the capacities stand, so the CD controls stay usable.
    Type(cd, QStringLiteral("450"));
    QCOMPARE(cd_slider->value(), 450);
    QCOMPARE(cd->text(), QStringLiteral("450"));
    QVERIFY(cd->isEnabled());
    QCOMPARE(config::TheStationConfig().SETCapacity, 1);
    // A capacity: the slider and 不可用容量 follow; away from the saved value it waits for
    // "CD容量设置", as after a slider's move.
    Type(available, QStringLiteral("9a00"));
    // The dialog sees each key on its own, passing 9 and 90 on the way to 900. With the row's end
    // at 1022 the unavailable figure becomes 1022 - 900 = 122.
    QCOMPARE(available->text(), QStringLiteral("900"));  // digits only
    QCOMPARE(slider->value(), 900);
    QCOMPARE(unavailable->text(), QStringLiteral("122"));
    QCOMPARE(config::TheStationConfig().SETCapacity, 0);
    QVERIFY(!cd->isEnabled());
    QVERIFY(Find<QPushButton>(&dialog, "button1090")->isEnabled());
    // Beyond the row: the slider at its end, no unavailable figure, and the save refuses.
    Type(available, QStringLiteral("1023"));
    // The slider stops at its maximum of 1022, but the field keeps 1023. The slider's move must
    // not be written back here, or the refusal would never see what was typed.
    QCOMPARE(available->text(), QStringLiteral("1023"));
    QCOMPARE(slider->value(), 1022);
    QCOMPARE(unavailable->text(), QString());
    Click(&dialog, "button1");
    QCOMPARE(answerer_->Texts(), QStringList{QString::fromUtf8("容量不正确请重新输入！")});
    QVERIFY(dialog.isVisible());
    answerer_->Clear();
    Type(available, QStringLiteral("1022"));
    QCOMPARE(slider->value(), 1022);
    QCOMPARE(unavailable->text(), QStringLiteral("0"));
    Click(&dialog, "button1");
    QCOMPARE(answerer_->Texts(), QStringList{QString::fromUtf8("保存成功！")});
    QCOMPARE(Value(folder, "CAPACITY", "F1G"), "1022");
    QVERIFY(!dialog.isVisible());
  }

  void CapacityCdFieldsTakeDigitsOnly() {
    TestFolder folder;
    QVERIFY(folder.Load(TestFolder::ValidIni("[CAPACITY]\r\nSETCapacity=1\r\nF1G=1000\r\n")));
    CCapacityDlg dialog(folder.Ini());
    dialog.show();
    // A CD size is a number of MB: "abc" was once saved with 保存成功！.
    QLineEdit* cd = Find<QLineEdit>(&dialog, "edit1022");
    // Each letter is refused by itself: "abc" leaves nothing, while "2a0" keeps the 2 and the 0
    // and reads 20.
    Type(cd, QStringLiteral("abc"));
    QCOMPARE(cd->text(), QString());
    Type(cd, QStringLiteral("2a0"));
    QCOMPARE(cd->text(), QStringLiteral("20"));
  }

  void CapacityMovedSliderClearsSetCapacityAndDisablesTheCdControls() {
    TestFolder folder;
    QVERIFY(folder.Load(TestFolder::ValidIni("[CAPACITY]\r\nSETCapacity=1\r\nF1G=1000\r\n"
                                             "CD1G=300\r\n")));
    CCapacityDlg dialog(folder.Ini());
    dialog.show();
    QSlider* cd_slider = Find<QSlider>(&dialog, "slider1087");
    QVERIFY(cd_slider->isEnabled());
    QCOMPARE(cd_slider->maximum(), 980);
    QCOMPARE(cd_slider->value(), 300);
    QCOMPARE(Find<QLineEdit>(&dialog, "edit1022")->text(), QStringLiteral("300"));
    QVERIFY(!Find<QPushButton>(&dialog, "button1090")->isEnabled());

    // setValue emits valueChanged as a drag would, so the field follows, 1022 - 900 = 122 is
    // unavailable, and SETCapacity drops to 0. With the flag at 0 the CD controls are locked and
    // button1090 is free.
    Find<QSlider>(&dialog, "slider1081")->setValue(900);
    QCOMPARE(config::TheStationConfig().SETCapacity, 0);
    QCOMPARE(Find<QLineEdit>(&dialog, "edit1012")->text(), QStringLiteral("900"));
    QCOMPARE(Find<QLineEdit>(&dialog, "edit1011")->text(), QStringLiteral("122"));
    QVERIFY(!cd_slider->isEnabled());
    QVERIFY(!Find<QLineEdit>(&dialog, "edit1022")->isEnabled());
    QVERIFY(Find<QPushButton>(&dialog, "button1090")->isEnabled());
    // Moving it back keeps the flag until "CD容量设置".
    Find<QSlider>(&dialog, "slider1081")->setValue(1000);
    QVERIFY(Find<QPushButton>(&dialog, "button1090")->isEnabled());

    Click(&dialog, "button1");
    QTRY_COMPARE(answerer_->seen().size(), std::size_t{1});
    // Although the slider is back at 1000, the flag is saved as 0. CD1G keeps its 300 in the file;
    // the size is not cleared by locking its controls.
    QCOMPARE(Value(folder, "CAPACITY", "SETCapacity"), "0");
    QCOMPARE(Value(folder, "CAPACITY", "CD1G"), "300");
    QCOMPARE(Value(folder, "CAPACITY", "F1G"), "1000");
    QVERIFY(!dialog.isVisible());

    // The second step, in the dialog opened again: "CD容量设置" sets the CD sizes anew.
    CCapacityDlg again(folder.Ini());
    again.show();
    QSlider* cd_again = Find<QSlider>(&again, "slider1087");
    QVERIFY(!cd_again->isEnabled());
    Click(&again, "button1090");
    // The button sets the flag in memory at once and starts the CD size from 0 again, not from the
    // 300 still in the file.
    QCOMPARE(config::TheStationConfig().SETCapacity, 1);
    QVERIFY(cd_again->isEnabled());
    QCOMPARE(cd_again->value(), 0);
    QCOMPARE(Find<QLineEdit>(&again, "edit1022")->text(), QStringLiteral("0"));
  }

  // --- password ---

  void PasswordWithoutStoredPasswordAcceptsOnlyEmpty() {
    TestFolder folder;
    QVERIFY(folder.Load(TestFolder::ValidIni()));
    CPasswordDlg dialog(folder.Ini());
    dialog.show();
    QCOMPARE(dialog.windowTitle(), QString::fromUtf8("修改密码"));
    QCOMPARE(dialog.focusWidget(), Find<QLineEdit>(&dialog, "edit1005"));
    QVERIFY(!Find<QLineEdit>(&dialog, "edit1006")->isEnabled());
    QVERIFY(!Find<QLineEdit>(&dialog, "edit1007")->isEnabled());
    QCOMPARE(Find<QLineEdit>(&dialog, "edit1005")->echoMode(), QLineEdit::Password);
    // With no password stored, a non-empty entry is refused like a wrong one, and the empty entry
    // further down logs in.
    Type(Find<QLineEdit>(&dialog, "edit1005"), QStringLiteral("x"));
    Click(&dialog, "ok");
    QTRY_COMPARE(answerer_->seen().size(), std::size_t{1});
    QCOMPARE(answerer_->seen()[0].text, QString::fromUtf8("密码不正确，请重新输入。"));
    QCOMPARE(answerer_->seen()[0].caption, QString::fromUtf8("信息"));
    QVERIFY(dialog.isVisible());
    Type(Find<QLineEdit>(&dialog, "edit1005"), QString());
    Click(&dialog, "ok");
    QTRY_VERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
  }

  void PasswordPlainFormIsReplacedByTheHashedFormOnChange() {
    TestFolder folder;
    QVERIFY(folder.Load(TestFolder::ValidIni("[SYSTEM]\r\nSECURITY=Old#1\r\n")));
    {
      CPasswordDlg dialog(folder.Ini());
      dialog.show();
      QLineEdit* current = Find<QLineEdit>(&dialog, "edit1005");
      QLineEdit* fresh = Find<QLineEdit>(&dialog, "edit1006");
      QLineEdit* confirm = Find<QLineEdit>(&dialog, "edit1007");
      Click(&dialog, "check1008");
      QVERIFY(fresh->isEnabled() && confirm->isEnabled());
      // Refused: a confirmation differing in case, then an empty new password.
      Type(current, QStringLiteral("Old#1"));
      Type(fresh, QStringLiteral("New#2"));
      Type(confirm, QStringLiteral("new#2"));
      Click(&dialog, "ok");
      QTRY_COMPARE(answerer_->seen().size(), std::size_t{1});
      Type(fresh, QString());
      Type(confirm, QString());
      Click(&dialog, "ok");
      QTRY_COMPARE(answerer_->seen().size(), std::size_t{2});
      QCOMPARE(answerer_->seen()[1].text, QString::fromUtf8("密码不正确，请重新输入。"));
      // After two refusals the stored plain password still stands; the change is written on the
      // accepted attempt alone.
      QCOMPARE(Value(folder, "SYSTEM", "SECURITY"), "Old#1");

      Type(fresh, QStringLiteral("New#2"));
      Type(confirm, QStringLiteral("New#2"));
      Click(&dialog, "ok");
      QTRY_COMPARE(answerer_->seen().size(), std::size_t{3});
      QCOMPARE(answerer_->seen()[2].text, QString::fromUtf8("密码已经生效！"));
      QTRY_VERIFY(!dialog.isVisible());
      QCOMPARE(dialog.result(), int(QDialog::Rejected));  // the settings do not open
    }
    const std::string stored = Value(folder, "SYSTEM", "SECURITY");
    // rfind from position 0 is a test for a prefix, here the one of an encoded Argon2id hash. The
    // record in memory must hold the same text as the file.
    QVERIFY(stored.rfind("$argon2id$", 0) == 0);
    QCOMPARE(config::TheStationConfig().SECURITY.bytes(), stored);
    const std::string file = folder.ReadIni();
    QVERIFY(file.find("New#2") == std::string::npos);
    QVERIFY(file.find("Old#1") == std::string::npos);

    // The old plain text is refused now, the new password accepted; unchecking the change box
    // makes "确认" a log-in again.
    answerer_->Clear();
    CPasswordDlg dialog(folder.Ini());
    dialog.show();
    Click(&dialog, "check1008");
    Click(&dialog, "check1008");
    QVERIFY(!Find<QLineEdit>(&dialog, "edit1006")->isEnabled());
    Type(Find<QLineEdit>(&dialog, "edit1005"), QStringLiteral("Old#1"));
    Click(&dialog, "ok");
    QTRY_COMPARE(answerer_->seen().size(), std::size_t{1});
    Type(Find<QLineEdit>(&dialog, "edit1005"), QStringLiteral("New#2"));
    Click(&dialog, "ok");
    QTRY_VERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    // EntryAccepted reports the log-in after the dialog has closed. ForgetEntry then has to empty
    // the password field, so the typed text does not stay in the widget.
    QVERIFY(dialog.EntryAccepted());
    dialog.ForgetEntry();
    QVERIFY(Find<QLineEdit>(&dialog, "edit1005")->text().isEmpty());
  }

  // --- statistics, disk information, about, message ---

  void StatisticsClearWithCancelAndWithOk() {
    TestFolder folder;
    const std::string sim = (folder.dir() / "sim").string();
    ::setenv("KESTREL_BACKEND", "sim", 1);
    ::setenv("KESTREL_SIM_DIR", sim.c_str(), 1);
    std::filesystem::create_directories(sim);
    std::ofstream(folder.Ini(), std::ios::binary)
        << TestFolder::ValidIni("[PRODUCE]\r\nMONTH=500\r\nDAY=0\r\n");
    station_test::ScriptedStages stages;
    // The channel needs its callback before the station exists, and the station needs the channel
    // in its constructor. This pointer closes the circle: it is null until the station is built,
    // and messages that come before that are dropped.
    station::Station* current = nullptr;
    platform::QueuedUiChannel channel([&current](const platform::UiMessage& m) {
      if (current != nullptr) current->HandleSlotMessage(m);
    });
    // The date comes from a lambda with a fixed day, so the daily and monthly figures do not
    // depend on when the test runs.
    station::Station station(channel, stages, folder.Ini(), [] { return config::LocalDate{2026, 12, 15}; });
    current = &station;
    QVERIFY(station.Initialise() == station::Station::InitResult::kReady);
    // The day's count lives in a process-wide variable, so it is set after Initialise and before
    // the dialog reads it, and put back to 0 at the end for later tests.
    engine::ProductionCount.store(3);

    CStatisticsDlg dialog(station);
    dialog.show();
    QCOMPARE(dialog.windowTitle(), QString::fromUtf8("生产信息"));
    QLabel* daily = Find<QLabel>(&dialog, "line1009");
    QLabel* monthly = Find<QLabel>(&dialog, "line1010");
    QCOMPARE(daily->text(), QString::fromUtf8("日生产量( 个 )：3"));
    QCOMPARE(monthly->text(), QString::fromUtf8("月生产量( 个 )：500"));

    answerer_->Queue(ModalAnswerer::Answer::kCancel);
    Click(&dialog, "clear");
    QTRY_COMPARE(answerer_->seen().size(), std::size_t{1});
    QCOMPARE(answerer_->seen()[0].text, QString::fromUtf8("确认要清除月生产记录吗？"));
    QCOMPARE(answerer_->seen()[0].caption, QString::fromUtf8("信息"));
    QCOMPARE(monthly->text(), QString::fromUtf8("月生产量( 个 )：500"));
    QCOMPARE(Value(folder, "PRODUCE", "MONTH"), "500");

    // No answer is queued now, so the box is confirmed and the month is cleared; the day's count
    // of 3 is not part of it.
    Click(&dialog, "clear");
    QTRY_COMPARE(monthly->text(), QString::fromUtf8("月生产量( 个 )：0"));
    QCOMPARE(Value(folder, "PRODUCE", "MONTH"), "0");
    QCOMPARE(daily->text(), QString::fromUtf8("日生产量( 个 )：3"));
    engine::ProductionCount.store(0);
    // Locals are destroyed in reverse order, the station before the channel. Clearing the pointer
    // first keeps a late message from reaching a station that is going away.
    current = nullptr;
  }

  void DayChartDrawsABarWhereTheRecordHasRuns() {
    using station::FailedStage;
    station::DayFigures day;
    // hours is indexed by the hour of the day, 0 to 23, and failed by the stage. Hour 13 has one
    // disk beside 5 and 7 failures, so it tests both a very small bar and a stack of two segments.
    day.hours[9].produced = 40;
    day.hours[9].failed[static_cast<std::size_t>(FailedStage::kErase)] = 3;
    day.hours[13].produced = 1;  // one disk on a busy day still shows
    day.hours[13].failed[static_cast<std::size_t>(FailedStage::kScan)] = 5;
    day.hours[13].failed[static_cast<std::size_t>(FailedStage::kFormat)] = 7;
    day.hours[23].failed[static_cast<std::size_t>(FailedStage::kFact)] = 1;
    CDayChart chart;
    chart.resize(560, 220);
    // SetDay comes after resize, so bars and painting use the 560 by 220 area. grab() renders the
    // widget without showing it.
    chart.SetDay(day);
    const QImage image = chart.grab().toImage();
    // Reads the painted colour at the centre of a rectangle the chart reports, which ties its
    // stated geometry to what it draws.
    auto colour_at = [&image](const QRect& r) { return QColor(image.pixel(r.center())); };
    QVERIFY(chart.ProducedBar(9).width() >= 4);
    QCOMPARE(colour_at(chart.ProducedBar(9)), CDayChart::ProducedColour());
    QCOMPARE(colour_at(chart.ProducedBar(13)), CDayChart::ProducedColour());
    for (const auto& [hour, stage] : {std::pair{9, FailedStage::kErase}, std::pair{13, FailedStage::kScan},
                                      std::pair{13, FailedStage::kFormat}, std::pair{23, FailedStage::kFact}}) {
      const QRect segment = chart.FailedSegment(hour, stage);
      QVERIFY2(!segment.isEmpty(), qPrintable(QString::number(hour)));
      QCOMPARE(colour_at(segment), CDayChart::FailedColour(stage));
    }
    // The scan segment lies under the format one, and the bar of 40 is the tallest.
    QVERIFY(chart.FailedSegment(13, FailedStage::kScan).top() > chart.FailedSegment(13, FailedStage::kFormat).top());
    // Widget y grows downwards, so a larger top lies lower. Bottom minus top stands for the height
    // of the format segment, 7 failures, against the 40 of hour 9.
    QVERIFY(chart.ProducedBar(9).height() > chart.FailedSegment(13, FailedStage::kFormat).bottom() -
                                                 chart.FailedSegment(13, FailedStage::kFormat).top());
    // An hour without runs has nothing drawn in its column.
    QVERIFY(chart.ProducedBar(5).isEmpty());
    // Moves the bar's rectangle left by 4 x 2 = 8 bar widths, towards the earlier hours without
    // runs. The background there has to be plain white.
    const QRect beside = chart.ProducedBar(9).translated(-4 * chart.ProducedBar(9).width() * 2, 0);
    QCOMPARE(QColor(image.pixel(beside.center())), QColor(Qt::white));

    // An empty day draws an empty plot.
    CDayChart empty;
    empty.resize(560, 220);
    empty.SetDay(station::DayFigures{});
    for (int hour = 0; hour < 24; ++hour) QVERIFY(empty.ProducedBar(hour).isEmpty());
  }

  void StatisticsShowTheCalendarDaysChartFromTheRecord() {
    TestFolder folder;
    const std::string sim = (folder.dir() / "sim").string();
    ::setenv("KESTREL_BACKEND", "sim", 1);
    ::setenv("KESTREL_SIM_DIR", sim.c_str(), 1);
    std::filesystem::create_directories(sim);
    std::ofstream(folder.Ini(), std::ios::binary) << TestFolder::ValidIni();
    // std::tm counts years from 1900 and months from 0, so 11 is December; tm_isdst -1 lets mktime
    // work out summer time. Noon is well away from midnight, so an hour less stays on the same
    // day.
    std::tm noon{};
    noon.tm_year = 2026 - 1900;
    noon.tm_mon = 11;
    noon.tm_mday = 18;
    noon.tm_hour = 12;
    noon.tm_isdst = -1;
    const std::time_t now = std::mktime(&noon);
    std::string csv = station::RecordHeaderLine();
    for (int i = 0; i < 3; ++i) {
      station::ProductionRecord r;
      r.time = now - 3600;  // 11 o'clock
      // i of 0 and 1 are produced, 2 is a failure: the dialog has to show 2 passed and 1 failed,
      // all in hour 11.
      r.result = i < 2 ? station::RunResult::kProduced : station::RunResult::kFactFailed;
      csv += station::RecordLine(r);
    }
    std::ofstream(folder.dir() / station::RecordFileName(now), std::ios::binary) << csv;
    station_test::ScriptedStages stages;
    platform::QueuedUiChannel channel([](const platform::UiMessage&) {});
    // Both clocks are fixed, the date and the time, and have to agree on the day: the record file
    // is named from now.
    station::Station station(channel, stages, folder.Ini(),
                             [] { return config::LocalDate{2026, 12, 18}; }, [now] { return now; });
    QVERIFY(station.Initialise() == station::Station::InitResult::kReady);
    CStatisticsDlg dialog(station);
    dialog.show();
    QCOMPARE(Find<QLabel>(&dialog, "passed")->text(), QString::fromUtf8("今日全天合格( 个 )：2"));
    QCOMPARE(Find<QLabel>(&dialog, "failed")->text(), QString::fromUtf8("今日全天失败( 个 )：1"));
    CDayChart* chart = Find<CDayChart>(&dialog, "dayChart");
    QCOMPARE(chart->day().hours[11].produced, 2);
    QCOMPARE(chart->day().hours[11].failed[static_cast<std::size_t>(station::FailedStage::kFact)], 1);
    const QImage image = chart->grab().toImage();
    QCOMPARE(QColor(image.pixel(chart->ProducedBar(11).center())), CDayChart::ProducedColour());
  }

  void DiskInfoShowsTheSlotRecord() {
    // Slot records count from 0 and the titles from 1, so record 4 is shown as 设备5. DiskInfo reads
    // this global record, which has to be filled before the dialog is built.
    engine::SlotRecord& r = engine::SlotRecords[4];
    r.FlashCount.store(2);
    r.BlocksPerFlash.store(4096);
    r.BadBlockCount.store(7);
    // 256 sectors of 512 bytes make 131072 bytes, shown as 128 KB.
    r.BlockSectors.store(256);
    // Seconds: 3 x 3600 + 25 x 60 + 9 = 12309, shown split again as 03 : 25 : 09.
    r.Elapsed.store(3 * 3600 + 25 * 60 + 9);
    CDiskInfoDlg dialog(station::DiskInfo(4));
    QCOMPARE(dialog.windowTitle(), QString::fromUtf8("设备5"));
    QCOMPARE(Find<QLabel>(&dialog, "line1057")->text(), QString::fromUtf8("块的数量( 个 )：4096"));
    QCOMPARE(Find<QLabel>(&dialog, "line1058")->text(), QString::fromUtf8("FLASH的数量( 个 )：2"));
    QCOMPARE(Find<QLabel>(&dialog, "line1059")->text(), QString::fromUtf8("坏块数量( 块 )：7"));
    QCOMPARE(Find<QLabel>(&dialog, "line1060")->text(), QString::fromUtf8("块的大小( KB ): 128"));
    QCOMPARE(Find<QLabel>(&dialog, "line1062")->text(),
             QString::fromUtf8("间隔时间( 小时：分钟：秒 )：03 : 25 : 09"));
    QCOMPARE(Find<QLabel>(&dialog, "line1067")->text(),
             QString::fromUtf8("固件版本：QM7140SECRAUTO  RuzUD202"));
    QCOMPARE(Find<QPushButton>(&dialog, "ok")->text(), QString::fromUtf8("确定"));
    QVERIFY2(dialog.findChild<QLabel*>("node") == nullptr, "no disk, no node line");

    // No disk is behind the record, so the node text is put in by hand; the dialog takes its texts
    // when it is built, hence a second dialog.
    station::DiskInfoTexts texts = station::DiskInfo(4);
    texts.node = *platform::GbkText::FromUtf8("设备节点：/dev/sdb");
    CDiskInfoDlg with_node(texts);
    QCOMPARE(Find<QLabel>(&with_node, "node")->text(), QString::fromUtf8("设备节点：/dev/sdb"));
  }

  void AboutAndMessageDialogsCarryTheirTexts() {
    CAboutDlg about;
    QCOMPARE(about.windowTitle(), QString::fromUtf8("关于 ZPL "));
    QCOMPARE(Find<QLabel>(&about, "version")->text(), QString::fromUtf8("ZPL 2.0 A版"));
    QCOMPARE(Find<QLabel>(&about, "note")->text(),
             QString::fromUtf8("说明：支持固件版本号 QM7140SECRAUTO  RuzUD202"));
    QVERIFY(!Find<QLabel>(&about, "icon")->pixmap().isNull());
    CMessageDlg message;
    message.SetText(QStringLiteral("Input Error!"));
    QCOMPARE(message.windowTitle(), QStringLiteral("Message"));
    QCOMPARE(Find<QLabel>(&message, "text")->text(), QStringLiteral("Input Error!"));
    QCOMPARE(Find<QPushButton>(&message, "ok")->text(), QStringLiteral("OK"));
  }

 private:
  std::unique_ptr<ModalAnswerer> answerer_;
};

// QTEST_MAIN makes the QApplication before any test runs; the widgets and initTestCase need it.
// The generated moc file is included after the class because Q_OBJECT stands in a source file, not
// a header.
QTEST_MAIN(DialogsTest)
#include "dialogs_test.moc"
