/*
 * Mirrors the form's controls in widgets and passes the operator's changes back to it. A change
 * takes one path: the widgets' state is copied into the form, the form works out the consequences,
 * and Show writes the controls back to the widgets. The form therefore holds the state that
 * counts, and the widgets are refreshed from it after each step. The showing_ flag breaks the loop
 * that would arise when Show itself moves a slider.
 */
#include "app/qt/capacity_dlg.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSlider>
#include <QVBoxLayout>

#include "app/qt/dialog_messages.h"
#include "app/qt/gbk_qt.h"

namespace {

struct RowIds {
  int slider, available, unavailable, cd_slider, cd;
};
// One entry per capacity row, in the order of kCapacityRows. The numbers become object names such
// as "slider1078" and "edit1006", by which the widgets can be looked up.
constexpr RowIds kRowIds[config::kCapacityRowCount] = {
    {1078, 1006, 1005, 1084, 1019}, {1079, 1008, 1007, 1085, 1020},
    {1080, 1010, 1009, 1086, 1021}, {1081, 1012, 1011, 1087, 1022},
    {1082, 1014, 1013, 1088, 1023}, {1083, 1016, 1015, 1089, 1024}};

QSlider* Slider(QWidget* parent, int id) {
  auto* slider = new QSlider(Qt::Horizontal, parent);
  slider->setObjectName(QStringLiteral("slider%1").arg(id));
  slider->setMinimumWidth(160);
  return slider;
}

// A field of a size in MB: digits only.
QLineEdit* Field(QWidget* parent, int id) {
  auto* field = new QLineEdit(parent);
  field->setObjectName(QStringLiteral("edit%1").arg(id));
  field->setFixedWidth(64);
  // The pattern also accepts an empty field and sets no limit on length, so the form can receive
  // both. The field owns its validator.
  field->setValidator(
      new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), field));
  return field;
}

}  // namespace

CCapacityDlg::CCapacityDlg(std::string profile_path, QWidget* parent)
    : QDialog(parent), form_(config::TheStationConfig(), std::move(profile_path)) {
  setWindowTitle(QString::fromUtf8("容量设置"));
  auto* grid = new QGridLayout(this);
  for (std::size_t i = 0; i < config::kCapacityRowCount; ++i) {
    const RowIds& id = kRowIds[i];
    auto* group = new QGroupBox(QString::fromLatin1(config::kCapacityRows[i].title), this);
    auto* gl = new QGridLayout(group);
    RowWidgets& w = rows_[i];
    w.slider = Slider(this, id.slider);
    w.available = Field(this, id.available);
    w.unavailable = Field(this, id.unavailable);
    w.unavailable->setReadOnly(true);
    w.cd_slider = Slider(this, id.cd_slider);
    w.cd = Field(this, id.cd);
    gl->addWidget(w.slider, 0, 0, 1, 3);
    gl->addWidget(new QLabel(QString::fromUtf8("可用容量"), this), 1, 0);
    gl->addWidget(w.available, 1, 1);
    gl->addWidget(new QLabel(QStringLiteral("M"), this), 1, 2);
    gl->addWidget(new QLabel(QString::fromUtf8("不可用容量"), this), 2, 0);
    gl->addWidget(w.unavailable, 2, 1);
    gl->addWidget(new QLabel(QStringLiteral("M"), this), 2, 2);
    gl->addWidget(w.cd_slider, 3, 0, 1, 3);
    gl->addWidget(new QLabel(QStringLiteral("CD"), this), 4, 0);
    gl->addWidget(w.cd, 4, 1);
    gl->addWidget(new QLabel(QStringLiteral("M"), this), 4, 2);
    grid->addWidget(group, static_cast<int>(i / 3), static_cast<int>(i % 3));
    connect(w.slider, &QSlider::valueChanged, this, &CCapacityDlg::SliderMoved);
    connect(w.cd_slider, &QSlider::valueChanged, this, &CCapacityDlg::SliderMoved);
    connect(w.available, &QLineEdit::textEdited, this, &CCapacityDlg::FieldEdited);
    connect(w.cd, &QLineEdit::textEdited, this, &CCapacityDlg::FieldEdited);
  }
  // The note exists but is never shown.
  auto* note = new QLabel(QString::fromUtf8("说明： 设定可用容量为0时容量不固定"), this);
  note->setVisible(false);

  cd_setup_ = new QPushButton(QString::fromUtf8("CD容量设置"), this);
  cd_setup_->setObjectName(QStringLiteral("button1090"));
  // Without this, the button would become the default while it has the focus, and Enter would
  // press it instead of the confirm button.
  cd_setup_->setAutoDefault(false);
  auto* ok = new QPushButton(QString::fromUtf8("确认"), this);
  ok->setObjectName(QStringLiteral("button1"));
  ok->setDefault(true);
  auto* cancel = new QPushButton(QString::fromUtf8("取消"), this);
  cancel->setObjectName(QStringLiteral("button2"));
  cancel->setAutoDefault(false);
  connect(cd_setup_, &QPushButton::clicked, this, [this] {
    // The texts are taken first so that the form works on what the fields show now; Show then
    // displays what the form made of it.
    TakeTexts();
    form_.CdSetup();
    Show();
  });
  connect(ok, &QPushButton::clicked, this, &CCapacityDlg::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(cd_setup_);
  buttons->addStretch();
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  grid->addLayout(buttons, 2, 0, 1, 3);

  // Comes last because Show writes through the pointers in rows_ and cd_setup_, which are set only
  // by the code above.
  form_.Initialise();
  Show();
}

// Writes the form's controls to the widgets. Setting a slider's range or value can emit
// valueChanged at once, which calls SliderMoved; showing_ makes that call return before it copies
// half-updated positions into the form.
void CCapacityDlg::Show() {
  showing_ = true;
  const config::CCapacityForm::Controls& c = form_.controls();
  for (std::size_t i = 0; i < config::kCapacityRowCount; ++i) {
    const config::CCapacityForm::Row& s = c.rows[i];
    RowWidgets& w = rows_[i];
    for (auto [slider, state] : {std::pair{w.slider, &s.slider}, std::pair{w.cd_slider, &s.cd_slider}}) {
      // The range goes first because a slider clamps its value to the current range: position 500
      // set under an old maximum of 100 would end up as 100.
      slider->setRange(state->lower, state->upper);
      slider->setValue(state->pos);
      slider->setEnabled(state->enabled);
    }
    for (auto [field, state] : {std::pair{w.available, &s.available},
                                std::pair{w.unavailable, &s.unavailable}, std::pair{w.cd, &s.cd}}) {
      const QString text = ToQString(state->text);
      // setText moves the cursor to the end, so an unchanged field is left alone; otherwise typing
      // in the middle of a number would throw the cursor out of place.
      if (field->text() != text) field->setText(text);
      // The unavailable field stays enabled whatever the form says; being read-only, it still
      // can't be edited.
      field->setEnabled(state->enabled || field == w.unavailable);
    }
  }
  cd_setup_->setEnabled(c.cd_setup.enabled);
  showing_ = false;
}

void CCapacityDlg::TakeTexts() {
  config::CCapacityForm::Controls& c = form_.controls();
  for (std::size_t i = 0; i < config::kCapacityRowCount; ++i) {
    for (auto [field, state] : {std::pair{rows_[i].available, &c.rows[i].available},
                                std::pair{rows_[i].cd, &c.rows[i].cd}}) {
      // Text that GBK can't express leaves the form's old text in place, and a text that already
      // matches is not written again. The read-only unavailable field is not collected, as only
      // the form sets it.
      if (auto text = ToGbk(field->text()); text && ToQString(state->text) != field->text()) {
        state->text = std::move(*text);
      }
    }
  }
}

void CCapacityDlg::SliderMoved() {
  if (showing_) return;
  TakeTexts();
  config::CCapacityForm::Controls& c = form_.controls();
  // The signal's handler doesn't learn which slider moved, so the positions of both sliders in
  // each row are copied before the form is told.
  for (std::size_t i = 0; i < config::kCapacityRowCount; ++i) {
    c.rows[i].slider.pos = rows_[i].slider->value();
    c.rows[i].cd_slider.pos = rows_[i].cd_slider->value();
  }
  form_.SliderMoved();
  Show();
}

void CCapacityDlg::FieldEdited() {
  if (showing_) return;
  TakeTexts();
  form_.TextEdited();
  Show();
}

// Show runs before the messages so that the fields behind them already display what Save left in
// the form. The dialog closes only if Saved() holds; otherwise it stays open with the operator's
// entries.
void CCapacityDlg::accept() {
  TakeTexts();
  const config::DialogMessages messages = form_.Save();
  Show();
  ShowDialogMessages(this, messages);
  if (form_.Saved()) QDialog::accept();
}
