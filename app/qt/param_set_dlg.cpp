/*
 * Builds the settings dialog's widgets and ties the fields, the radios, the check box and the ISO
 * browse button to the form's controls through pointers to members. The constructor fills the
 * lists of bindings, then initialises the form and shows it. A click on a radio or the check box
 * then runs a loop: TakeTexts carries edited text into the form, the form applies its rule, and
 * Show writes the form's state back. A field's edited flag decides whether the widget or the form
 * holds its current text. Saving and leaving also start with TakeTexts, then present the form's
 * messages and may move the focus.
 */
#include "app/qt/param_set_dlg.h"

#include <QCheckBox>
#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "app/qt/capacity_dlg.h"
#include "app/qt/dialog_messages.h"
#include "app/qt/gbk_qt.h"
#include "app/qt/gbk_validator.h"
#include "app/qt/translations.h"
#include "flash/iir_table.h"

using Controls = config::CParamSetForm::Controls;

// The form is declared before profile_path_, so it is built from the parameter before the move
// empties it. Swapping the two members would hand the form a moved-from string.
CParamSetDlg::CParamSetDlg(std::string profile_path, QWidget* parent)
    : QDialog(parent),
      form_(config::TheStationConfig(), profile_path),
      profile_path_(std::move(profile_path)) {
  setWindowTitle(QString::fromUtf8("参数设置"));
  auto label = [this](const char* text) { return new QLabel(QString::fromUtf8(text), this); };

  // 产品信息
  auto* product = new QGroupBox(QString::fromUtf8("产品信息"), this);
  auto* pl = new QGridLayout(product);
  pl->addWidget(label("厂商信息"), 0, 0);
  // No more than the IIR table keeps of each text.
  pl->addWidget(AddEdit("edit1032", &Controls::vendor, FieldText::kGbk, flash::iir::kVendorTextSize), 0, 1);
  pl->addWidget(label("产品型号"), 1, 0);
  pl->addWidget(AddEdit("edit1034", &Controls::product, FieldText::kGbk, flash::iir::kProductTextSize), 1, 1);
  pl->addWidget(label("VID"), 2, 0);
  pl->addWidget(AddEdit("edit1011", &Controls::vid), 2, 1);
  pl->addWidget(label("PID"), 3, 0);
  pl->addWidget(AddEdit("edit1033", &Controls::pid), 3, 1);

  // 闪存盘设置
  auto* disk = new QGroupBox(QString::fromUtf8("闪存盘设置"), this);
  auto* dl = new QGridLayout(disk);
  QRadioButton* normal = AddRadio("radio1012", "普通盘", &Controls::normal);
  QRadioButton* boot = AddRadio("radio1013", "启动盘", &Controls::boot);
  auto* autorun = new QCheckBox(QString::fromUtf8("自动播放"), this);
  autorun->setObjectName(QStringLiteral("check1040"));
  toggles_.push_back({autorun, &Controls::autorun});
  QRadioButton* removable = AddRadio("radio1045", "可移动盘", &Controls::removable);
  QRadioButton* local = AddRadio("radio1044", "本地盘", &Controls::local);
  QRadioButton* hdd = AddRadio("radio1015", "HDD盘", &Controls::hdd);
  QRadioButton* zip = AddRadio("radio1014", "ZIP盘", &Controls::zip);
  QRadioButton* cd = AddRadio("radio1038", "光盘", &Controls::cd);
  // The hidden radio stays bound like the others, so its state still follows the form. The
  // property tells Show not to pick it as a group's fallback Tab stop.
  cd->setVisible(false);
  cd->setProperty("hiddenControl", true);
  dl->addWidget(normal, 0, 0);
  dl->addWidget(removable, 0, 1);
  dl->addWidget(local, 0, 2);
  dl->addWidget(autorun, 0, 3);
  dl->addWidget(boot, 1, 0);
  dl->addWidget(hdd, 1, 1);
  dl->addWidget(zip, 1, 2);
  dl->addWidget(cd, 1, 3);
  dl->addWidget(label("ISO"), 2, 0);
  dl->addWidget(AddEdit("edit1054", &Controls::iso, FieldText::kFileName), 2, 1, 1, 2);
  iso_browse_ = new QPushButton(QStringLiteral("..."), this);
  iso_browse_->setObjectName(QStringLiteral("button1043"));
  toggles_.push_back({iso_browse_, &Controls::iso_browse});
  dl->addWidget(iso_browse_, 2, 3);
  dl->addWidget(label("卷标设置"), 3, 0);
  QLineEdit* volume = AddEdit("edit1053", &Controls::label);
  dl->addWidget(volume, 3, 1, 1, 2);
  auto* capacity = new QPushButton(QString::fromUtf8("容量设置"), this);
  capacity->setObjectName(QStringLiteral("button1073"));
  dl->addWidget(capacity, 3, 3);
  dl->addWidget(label("Patch"), 4, 0);
  QLineEdit* patch = AddEdit("edit1069", &Controls::patch, FieldText::kFileName);
  // Read-only means that the operator cannot type here, so the edited flag stays false and Show
  // can replace the text whenever the form's value changes.
  patch->setReadOnly(true);
  dl->addWidget(patch, 4, 1, 1, 2);
  auto* patch_browse = new QPushButton(QStringLiteral("..."), this);
  patch_browse->setObjectName(QStringLiteral("button1068"));
  dl->addWidget(patch_browse, 4, 3);

  // 序列号设置
  auto* serial = new QGroupBox(QString::fromUtf8("序列号设置"), this);
  auto* sl = new QGridLayout(serial);
  QRadioButton* serial_auto = AddRadio("radio1016", "自动", &Controls::serial_auto);
  QRadioButton* serial_fixed = AddRadio("radio1017", "固定", &Controls::serial_fixed);
  QRadioButton* serial_inc = AddRadio("radio1018", "递增", &Controls::serial_inc);
  sl->addWidget(serial_auto, 0, 0);
  sl->addWidget(serial_fixed, 0, 1);
  sl->addWidget(serial_inc, 0, 2);
  sl->addWidget(label("固定值"), 1, 0);
  QLineEdit* fixed = AddEdit("edit1019", &Controls::fixed_value);
  fixed->setMaxLength(config::kMaxFixedValueChars);
  sl->addWidget(fixed, 1, 1, 1, 2);
  sl->addWidget(label("前缀"), 2, 0);
  QLineEdit* prefix = AddEdit("edit1020", &Controls::prefix);
  prefix->setMaxLength(config::kMaxPrefixChars);
  sl->addWidget(prefix, 2, 1, 1, 2);
  sl->addWidget(label("启始值"), 3, 0);
  QLineEdit* start = AddEdit("edit1021", &Controls::start_value);
  start->setMaxLength(config::kMaxStartValueChars);
  sl->addWidget(start, 3, 1, 1, 2);

  // 扫描方式 and 新FLASH处理
  auto* scan = new QGroupBox(QString::fromUtf8("扫描方式"), this);
  auto* scl = new QVBoxLayout(scan);
  // The position in this array is the grade passed to ClickScan, 0 to 3. The fourth radio sits in
  // another box but belongs to the same choice.
  QRadioButton* scans[4] = {
      AddRadio("radio1064", "快速扫描（级别1）", &Controls::scan_quick),
      AddRadio("radio1065", "低级扫描（级别2）", &Controls::scan_low),
      AddRadio("radio1066", "全面扫描（级别3）", &Controls::scan_full),
      AddRadio("radio1071", "写入磁盘信息", &Controls::scan_write)};
  for (int i = 0; i < 3; ++i) scl->addWidget(scans[i]);
  auto* fresh = new QGroupBox(QString::fromUtf8("新FLASH处理"), this);
  auto* fl = new QVBoxLayout(fresh);
  fl->addWidget(scans[3]);
  // 校验方式: the final test after the format stage.
  auto* verify = new QGroupBox(QString::fromUtf8("校验方式"), this);
  verify->setObjectName(QStringLiteral("group1225"));
  auto* vl = new QVBoxLayout(verify);
  // The position is again the number passed on, here the mode 0 to 2 for ClickVerify.
  QRadioButton* verifies[3] = {
      AddRadio("radio1226", "不校验（模式0）", &Controls::verify_off),
      AddRadio("radio1227", "快速校验（模式1）", &Controls::verify_quick),
      AddRadio("radio1228", "全面校验（模式2）", &Controls::verify_full)};
  for (QRadioButton* radio : verifies) vl->addWidget(radio);
  QLineEdit* ecc = AddEdit("edit1077", &Controls::ecc);
  // The pattern also accepts an empty text. The field is hidden and in no layout, yet it is bound,
  // so Show still fills it from the form.
  ecc->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), ecc));
  ecc->setVisible(false);
  ecc->setProperty("hiddenControl", true);
  QLabel* ecc_label = label("ECC");
  ecc_label->setVisible(false);

  auto* save = new QPushButton(QString::fromUtf8("保存"), this);
  save->setObjectName(QStringLiteral("button1"));
  save->setDefault(true);
  exit_ = new QPushButton(QString::fromUtf8("退出"), this);
  exit_->setObjectName(QStringLiteral("button2"));
  // Without auto-default, this button does not take over as the dialog's default when it gets the
  // focus; the save button keeps that part.
  exit_->setAutoDefault(false);

  auto* grid = new QGridLayout(this);
  grid->addWidget(product, 0, 0);
  grid->addWidget(disk, 0, 1);
  grid->addWidget(serial, 1, 0);
  auto* right = new QVBoxLayout;
  right->addWidget(scan);
  right->addWidget(fresh);
  right->addWidget(verify);
  grid->addLayout(right, 1, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(save);
  buttons->addWidget(exit_);
  grid->addLayout(buttons, 2, 0, 1, 2);

  // The enabling rules run on clicks; every widget then shows the form's controls again.
  auto on = [this](QAbstractButton* button, auto action) {
    // The clicked signal comes from the operator and not from setChecked, so the Show at the end
    // cannot start the handler again. Typed text goes in first, so that the form's rule works on
    // what the fields hold now.
    connect(button, &QAbstractButton::clicked, this, [this, action](bool checked) {
      TakeTexts();
      action(checked);
      Show();
    });
  };
  on(normal, [this](bool) { form_.ClickNormal(); });
  on(boot, [this](bool) { form_.ClickBoot(); });
  on(autorun, [this](bool checked) { form_.ClickAutorun(checked); });
  on(removable, [this](bool) { form_.ClickRemovable(); });
  on(local, [this](bool) { form_.ClickLocal(); });
  on(hdd, [this](bool) { form_.ClickHdd(); });
  on(zip, [this](bool) { form_.ClickZip(); });
  using Mode = config::CParamSetForm::SerialMode;
  on(serial_auto, [this](bool) { form_.ClickSerial(Mode::kAutomatic); });
  on(serial_fixed, [this](bool) { form_.ClickSerial(Mode::kFixed); });
  on(serial_inc, [this](bool) { form_.ClickSerial(Mode::kIncrementing); });
  for (int grade = 0; grade < 4; ++grade) {
    // The grade is captured by value; a reference to the loop variable would dangle by the time of
    // a click.
    on(scans[grade], [this, grade](bool) { form_.ClickScan(grade); });
  }
  for (int mode = 0; mode < 3; ++mode) {
    on(verifies[mode], [this, mode](bool) { form_.ClickVerify(mode); });
  }
  connect(iso_browse_, &QPushButton::clicked, this, &CParamSetDlg::BrowseIso);
  connect(patch_browse, &QPushButton::clicked, this, &CParamSetDlg::BrowsePatch);
  connect(capacity, &QPushButton::clicked, this, [this] {
    // This runs long after construction, so it reads the member; the constructor's parameter was
    // moved from.
    CCapacityDlg dialog(profile_path_, this);
    dialog.exec();
  });
  connect(save, &QPushButton::clicked, this, &CParamSetDlg::accept);
  connect(exit_, &QPushButton::clicked, this, &CParamSetDlg::reject);

  // Keyboard: Tab goes through the form box by box, row by row, and stops once in each group
  // of radios (at its checked one, see Show).
  radio_groups_ = {{normal, boot}, {removable, local}, {hdd, zip, cd},
                   {serial_auto, serial_fixed, serial_inc},
                   {scans[0], scans[1], scans[2], scans[3]},
                   {verifies[0], verifies[1], verifies[2]}};
  // The order follows the layout, not the order of creation: the check box, for instance, was
  // created before the removable radio but comes after the local one, as in its row. Each FindEdit
  // here names a field added above, so no entry is null.
  QWidget* const order[] = {
      FindEdit(&Controls::vendor), FindEdit(&Controls::product), FindEdit(&Controls::vid),
      FindEdit(&Controls::pid), normal, boot, removable, local, autorun, hdd, zip, cd,
      FindEdit(&Controls::iso), iso_browse_, volume, capacity, patch, patch_browse,
      serial_auto, serial_fixed, serial_inc, fixed, prefix, start, scans[0], scans[1], scans[2],
      scans[3], verifies[0], verifies[1], verifies[2], save, exit_};
  // Each call links one neighbouring pair, so the loop starts at 1 and makes one link fewer than
  // there are widgets.
  for (std::size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);

  // This comes last because Show walks the edits, the toggles and the radio groups, and a widget
  // registered later would miss the first display.
  form_.Initialise();
  Show();
}

QLineEdit* CParamSetDlg::FindEdit(config::ControlState Controls::*state) const {
  // Pointers to members compare equal only for the same control, so they serve as the key of a
  // binding.
  for (const Edit& e : edits_) {
    if (e.state == state) return e.widget;
  }
  return nullptr;
}

namespace {

// Paths are stored with the file system's own bytes, so that the stages open exactly the file
// the operator chose; they are shown and typed in the file system's encoding.
platform::GbkText PathBytes(const QString& path) {
  // The type is only a carrier of bytes here: on a UTF-8 system 盘 is kept as three bytes, while
  // GBK would use two. Running such a text through ToQString would garble it.
  const QByteArray bytes = QFile::encodeName(path);
  return platform::GbkText(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

QString PathText(const platform::GbkText& bytes) {
  return QFile::decodeName(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

}  // namespace

QLineEdit* CParamSetDlg::AddEdit(const char* name, config::ControlState Controls::*state,
                                 FieldText kind, std::size_t max_bytes) {
  auto* edit = new QLineEdit(this);
  edit->setObjectName(QString::fromLatin1(name));
  if (kind == FieldText::kGbk) edit->setValidator(new GbkValidator(edit, max_bytes));
  // The handler keeps an index because edits_ grows with each added field and may move its
  // elements; a reference taken here could dangle. The index is read before the push, so it is
  // that of the new entry.
  const std::size_t index = edits_.size();
  edits_.push_back({edit, state, kind});
  // Only typing and other user edits send textEdited. The setText in Show does not, so refreshing
  // a field never marks it as edited.
  connect(edit, &QLineEdit::textEdited, this, [this, index] { edits_[index].edited = true; });
  return edit;
}

QRadioButton* CParamSetDlg::AddRadio(const char* name, const char* text,
                                     config::ControlState Controls::*state) {
  auto* radio = new QRadioButton(QString::fromUtf8(text), this);
  radio->setObjectName(QString::fromLatin1(name));
  // The form decides which radio of a group is checked.
  radio->setAutoExclusive(false);
  toggles_.push_back({radio, state});
  return radio;
}

// Copies the form to the widgets, never the other way. It can run at any time, since text the
// operator has edited is left alone.
void CParamSetDlg::Show() {
  Controls& c = form_.controls();
  for (Edit& e : edits_) {
    const config::ControlState& s = c.*(e.state);
    const QString text = e.kind == FieldText::kFileName ? PathText(s.text) : ToQString(s.text);
    // A field the operator has not edited keeps its bytes, so only edited text goes back.
    if (!e.edited && e.widget->text() != text) e.widget->setText(text);
    // The enabled state applies to edited fields too; only their text is held back.
    e.widget->setEnabled(s.enabled);
  }
  for (Toggle& t : toggles_) {
    const config::ControlState& s = c.*(t.state);
    // Checking a button by code sends no clicked signal, so the form's rules do not run a second
    // time.
    t.widget->setChecked(s.checked);
    t.widget->setEnabled(s.enabled);
  }
  // One Tab stop per radio group: its checked radio, else its first enabled one.
  for (const std::vector<QRadioButton*>& group : radio_groups_) {
    // Two passes pick the stop. If the first radio is checked but disabled and the second is
    // enabled, the first pass finds nothing and the second takes the second radio. With the whole
    // group disabled the stop stays null, and every radio takes focus by click only.
    QRadioButton* stop = nullptr;
    for (QRadioButton* r : group) {
      if (stop == nullptr && r->isChecked() && r->isEnabled()) stop = r;
    }
    for (QRadioButton* r : group) {
      if (stop == nullptr && r->isEnabled() && !r->property("hiddenControl").toBool()) stop = r;
    }
    for (QRadioButton* r : group) r->setFocusPolicy(r == stop ? Qt::StrongFocus : Qt::ClickFocus);
  }
}

void CParamSetDlg::TakeTexts() {
  Controls& c = form_.controls();
  for (Edit& e : edits_) {
    // Untouched fields are skipped, so their bytes never pass through a conversion to text and
    // back. The flag stays set after the transfer; taking the same text again changes nothing. If
    // a text has no GBK form, the form keeps its earlier value.
    if (!e.edited) continue;
    if (e.kind == FieldText::kFileName) {
      (c.*(e.state)).text = PathBytes(e.widget->text());
    } else if (auto text = ToGbk(e.widget->text())) {
      (c.*(e.state)).text = std::move(*text);
    }
  }
}

bool CParamSetDlg::Browse(const QString& filter, const QString& initial, QString& chosen) {
  QFileDialog dialog(this);
  dialog.setObjectName(QStringLiteral("browse"));
  UseChineseFileDialog(dialog);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setNameFilter(filter);
  dialog.selectFile(initial);
  // Cancelling or selecting nothing leaves the caller's string untouched. With a selection, the
  // first file is taken.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  chosen = dialog.selectedFiles().front();
  return true;
}

void CParamSetDlg::BrowseIso() {
  QString chosen;
  if (!Browse(QStringLiteral("ISO (*.ISO *.iso)"), QStringLiteral("*.ISO"), chosen)) return;
  // Typed texts go in before the chosen path. In the reverse order, an edited ISO field would
  // overwrite the choice with its old text.
  TakeTexts();
  form_.SetIsoFile(PathBytes(chosen));
  // Clearing the flag makes the form the owner of this text again. Otherwise Show would keep the
  // old text on screen and the next TakeTexts would put it back into the form.
  for (Edit& e : edits_) {
    if (e.state == &Controls::iso) e.edited = false;
  }
  Show();
}

void CParamSetDlg::BrowsePatch() {
  QString chosen;
  if (!Browse(QStringLiteral("TXT (*.TXT *.txt)"), QStringLiteral("*.TXT"), chosen)) return;
  // No flag needs clearing afterwards as it does for the ISO field, because the operator cannot
  // edit this one.
  TakeTexts();
  form_.SetPatchFile(PathBytes(chosen));
  Show();
}

// QDialog::accept is not called, so the dialog remains open after a save whatever the outcome; it
// closes through reject.
void CParamSetDlg::accept() {
  TakeTexts();
  const config::CParamSetForm::Result result = form_.Save();
  if (result.outcome == config::CParamSetForm::Outcome::kStayOpen) {
    // A reload put the file's values into the fields: they are the form's bytes again.
    for (Edit& e : edits_) e.edited = false;
  }
  Show();
  // The focus moves here before the messages appear. A field named in the result gets it
  // afterwards through FocusField and so wins.
  if (result.focus_exit) exit_->setFocus();
  ShowDialogMessages(this, result.messages);
  FocusField(result.focus);
}

void CParamSetDlg::reject() {
  TakeTexts();
  const config::CParamSetForm::Result result = form_.Exit();
  // The answer counts only for kAskToLeave; with kClose the dialog leaves whatever was answered.
  const bool leave = ShowDialogMessages(this, result.messages);
  using Outcome = config::CParamSetForm::Outcome;
  if (result.outcome == Outcome::kClose || (result.outcome == Outcome::kAskToLeave && leave)) {
    // The qualified call closes the dialog; a plain reject() would enter this override again.
    QDialog::reject();
    return;
  }
  FocusField(result.focus);
}

void CParamSetDlg::FocusField(config::ControlState Controls::*field) {
  // Null means that the form named no field, and the focus stays where it is.
  if (field == nullptr) return;
  for (Edit& e : edits_) {
    if (e.state != field) continue;
    e.widget->setFocus(Qt::OtherFocusReason);
    // With the whole text selected, the operator's next key replaces the refused value.
    e.widget->selectAll();
  }
}
