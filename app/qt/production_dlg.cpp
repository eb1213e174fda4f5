#include "app/qt/production_dlg.h"

#include <QAction>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QKeyEvent>
#include <QShortcut>
#include <QShowEvent>
#include <QStatusBar>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>

#include "app/qt/about_dlg.h"
#include "app/qt/app_icon.h"
#include "app/qt/device_notice.h"
#include "app/qt/dialog_messages.h"
#include "app/qt/disk_info_dlg.h"
#include "app/qt/gbk_qt.h"
#include "app/qt/param_set_dlg.h"
#include "app/qt/password_dlg.h"
#include "app/qt/slot_progress_ctrl.h"
#include "app/qt/statistics_dlg.h"
#include "kestrel/kestrel.h"

namespace {
// Right edge of the status bar's first part.
constexpr int kStatusPart0Width = 500;
// The about box's menu item (string 101).
constexpr char kAboutItemText[] = "(沃睿捷核3号ZPL)工厂量产工具V2.0A(&A)...";
constexpr int kRowButtonWidth = 56;
// The column of product labels and main buttons has a fixed width, and the bars a minimum one,
// so that no product text, however long, pushes the bars or the buttons out of the window.
constexpr int kSideColumnWidth = 190;
constexpr int kMinBarWidth = 320;
// The window's size where the screen has room for it.
const QSize kUsualSize(860, 640);
// Room kept for a title bar and borders not yet known.
const QSize kFrameAllowance(16, 40);

// Shows `full` in `label`, cut with "…" to the label's width; the whole text is the tooltip.
CSlotProgressCtrl::Result ToBarResult(engine::RowResult result) {
  switch (result) {
    case engine::RowResult::kPassed: return CSlotProgressCtrl::Result::kPassed;
    case engine::RowResult::kFailed: return CSlotProgressCtrl::Result::kFailed;
    case engine::RowResult::kNone: break;
  }
  return CSlotProgressCtrl::Result::kNone;
}

// The status bar's notice: as much of it as fits, ending in "…" when cut (again at each
// resize); the whole text is its tooltip.
class CNoticeLabel : public QLabel {
 public:
  using QLabel::QLabel;
  void SetNotice(const QString& text) {
    full_ = text;
    setToolTip(text);
    Elide();
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    Elide();
  }

 private:
  void Elide() { setText(fontMetrics().elidedText(full_, Qt::ElideRight, width())); }
  QString full_;
};

// The status bar's part 1 is a CNoticeLabel (made so in the constructor).
void SetNotice(QLabel* label, const QString& text) { static_cast<CNoticeLabel*>(label)->SetNotice(text); }

void SetElided(QLabel* label, const QString& full) {
  const QString shown = label->fontMetrics().elidedText(full, Qt::ElideRight, label->width());
  label->setText(shown);
  label->setToolTip(shown == full ? QString() : full);
  label->setProperty("fullText", full);
}
}  // namespace

CProductionDlg::CProductionDlg(engine::StageSet& stages, std::string profile_path,
                               QWidget* parent)
    : QDialog(parent),
      channel_([this](const platform::UiMessage& m) { station_.HandleSlotMessage(m); }),
      station_(channel_, stages, profile_path),
      profile_path_(std::move(profile_path)) {
  setObjectName(QStringLiteral("ProductionWindow"));
  setWindowIcon(AppIcon());
  setWindowFlags(windowFlags() | Qt::WindowMinimizeButtonHint);

  auto* rows = new QGridLayout;
  rows->setHorizontalSpacing(4);
  rows->setVerticalSpacing(3);
  for (int k = 0; k < engine::kSlotCount; ++k) {
    auto* start = new QPushButton(QStringLiteral("..."), this);
    start->setObjectName(QStringLiteral("button%1").arg(1101 + 2 * k));
    start->setFixedWidth(kRowButtonWidth);
    start->setAutoDefault(false);
    auto* bar = new CSlotProgressCtrl(this);
    bar->setObjectName(QStringLiteral("bar%1").arg(1200 + k));
    bar->setMinimumWidth(kMinBarWidth);
    auto* info = new QPushButton(QString::fromUtf8("属性"), this);
    info->setObjectName(QStringLiteral("button%1").arg(1102 + 2 * k));
    info->setFixedWidth(kRowButtonWidth);
    info->setAutoDefault(false);
    rows->addWidget(start, k, 0);
    rows->addWidget(bar, k, 1);
    rows->addWidget(info, k, 2);
    connect(start, &QPushButton::clicked, this, [this, k] { StartRow(k); });
    connect(info, &QPushButton::clicked, this, [this, k] { OpenDiskInfo(k); });
    start_buttons_[static_cast<std::size_t>(k)] = start;
    bars_[static_cast<std::size_t>(k)] = bar;
    info_buttons_[static_cast<std::size_t>(k)] = info;
  }

  auto make_label = [this](int id) {
    auto* label = new QLabel(this);
    label->setObjectName(QStringLiteral("ProductLabel"));
    label->setProperty("controlId", id);
    label->setFixedWidth(kSideColumnWidth);
    return label;
  };
  vendor_ = make_label(1036);
  product_ = make_label(1056);
  vid_ = make_label(1041);
  pid_ = make_label(1042);
  scan_type_ = make_label(1037);
  auto make_button = [this](int id, const char* text) {
    auto* button = new QPushButton(QString::fromUtf8(text), this);
    button->setObjectName(QStringLiteral("button%1").arg(id));
    button->setAutoDefault(false);
    button->setMinimumHeight(36);
    button->setFixedWidth(kSideColumnWidth);
    return button;
  };
  start_ = make_button(1048, "开始");
  settings_ = make_button(1004, "参数设置");
  statistics_ = make_button(1133, "生产统计");
  exit_ = make_button(1, "退出(E)");
  connect(start_, &QPushButton::clicked, this, [this] { station_.StartAll(); });
  connect(settings_, &QPushButton::clicked, this, &CProductionDlg::OpenSettings);
  connect(statistics_, &QPushButton::clicked, this, &CProductionDlg::OpenStatistics);
  connect(exit_, &QPushButton::clicked, this, &CProductionDlg::accept);
  // The button's text becomes "退出" at initialisation; Alt+E of "退出(E)" stays.
  auto* exit_key = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_E), this);
  connect(exit_key, &QShortcut::activated, this, [this] {
    if (exit_->isEnabled()) exit_->click();
  });

  auto* side = new QVBoxLayout;
  for (QLabel* label : {vendor_, product_, vid_, pid_, scan_type_}) side->addWidget(label);
  side->addSpacing(12);
  for (QPushButton* button : {start_, settings_, statistics_, exit_}) side->addWidget(button);
  side->addStretch();

  auto* body = new QHBoxLayout;
  body->addLayout(rows, 1);
  body->addSpacing(8);
  body->addLayout(side);

  auto* status = new QStatusBar(this);
  status->setObjectName(QStringLiteral("status102"));
  status->setSizeGripEnabled(false);
  status_parts_[0] = new QLabel(status);
  status_parts_[0]->setFixedWidth(kStatusPart0Width);
  status_parts_[1] = new CNoticeLabel(status);
  status_parts_[1]->setObjectName(QStringLiteral("notice"));
  // A long notice (a record folder's path) is cut by the window, never widens it.
  status_parts_[1]->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  status->addWidget(status_parts_[0]);
  status->addWidget(status_parts_[1], 1);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 8, 8, 0);
  layout->addLayout(body, 1);
  layout->addWidget(status);

  // Window managers own the system menu, so the about box is in the window's context menu.
  about_action_ = new QAction(QString::fromUtf8(kAboutItemText), this);
  connect(about_action_, &QAction::triggered, this, &CProductionDlg::OpenAbout);
  addAction(about_action_);
  setContextMenuPolicy(Qt::ActionsContextMenu);

  create_timer_.setInterval(station::kTimerPeriodMs);
  gating_timer_.setInterval(station::kTimerPeriodMs);
  connect(&create_timer_, &QTimer::timeout, this, [this] { station_.OnCreateTimer(); });
  connect(&gating_timer_, &QTimer::timeout, this, [this] { station_.OnGatingTimer(); });
  paint_timer_.setSingleShot(true);
  paint_timer_.setTimerType(Qt::PreciseTimer);
  connect(&paint_timer_, &QTimer::timeout, this, [this] { coalescer_.OnPaintTimer(); });

  station_.rows().SetListener(&coalescer_);
  station_.SetListener(this);
  for (int k = 0; k < engine::kSlotCount; ++k) ShowRow(k);
  LabelsChanged();
  MainButtonsChanged(station_.MainButtonsEnabled());
  rows_ = rows;
  layout_ = layout;
  resize(kUsualSize);
}

void CProductionDlg::keyPressEvent(QKeyEvent* event) {
  // Enter presses the focused button (the buttons are no dialog defaults, so a dialog would
  // otherwise let Enter go by).
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  if (auto* button = qobject_cast<QPushButton*>(focusWidget());
      enter && event->modifiers() == Qt::NoModifier && button != nullptr && button->isEnabled()) {
    button->click();
    return;
  }
  QDialog::keyPressEvent(event);
}

void CProductionDlg::showEvent(QShowEvent* event) {
  if (!fitted_) {
    fitted_ = true;
    FitScreen();
  }
  QDialog::showEvent(event);
}

void CProductionDlg::FitScreen() {
  // Its size (the usual one unless a caller chose another), within the screen the window opens
  // on (at 2x scale a 1080-pixel screen leaves 540 pixels), once the texts and the skin have
  // given the controls their sizes.
  // The window manager's title bar and borders are not known before the window is mapped.
  const QSize frame = frameGeometry().size() - geometry().size();
  const QSize allowance = frame.isEmpty() ? kFrameAllowance : frame;
  const QSize room = screen() != nullptr ? screen()->availableGeometry().size() - allowance : kUsualSize;
  layout_->activate();
  if (minimumSizeHint().height() > room.height()) {
    // A small screen: the rows move closer together rather than leave it.
    rows_->setVerticalSpacing(1);
    layout_->setContentsMargins(8, 2, 8, 0);
    layout_->activate();
  }
  resize(size().boundedTo(room).expandedTo(minimumSizeHint()));
}

CProductionDlg::~CProductionDlg() {
  create_timer_.stop();
  gating_timer_.stop();
  paint_timer_.stop();
  if (notifications_) ::KestrelSetNotify(nullptr, nullptr);
  // Workers still sending are released, so the station can wait for them to end.
  channel_.Close();
  station_.rows().SetListener(nullptr);
  station_.SetListener(nullptr);
}

station::Station::InitResult CProductionDlg::Initialise() {
  const station::Station::InitResult result = station_.Initialise();
  if (result != station::Station::InitResult::kReady) return result;
  // Detection's device commands run on a thread of their own; what a pass found is shown here,
  // on the window's thread.
  station_.DetectOnOwnThread([this](engine::DetectionThread::Task task) {
    QMetaObject::invokeMethod(this, std::move(task), Qt::QueuedConnection);
  });
  create_timer_.start();
  gating_timer_.start();
  notifications_ = ::KestrelSetNotify(&CProductionDlg::DeviceNotification, this) != 0;
  return result;
}

void CProductionDlg::DeviceNotification(void* context, std::int32_t arrived) {
  // A thread of the device library: the window's thread asks detection's thread for a pass.
  auto* window = static_cast<CProductionDlg*>(context);
  QMetaObject::invokeMethod(
      window,
      [window, arrived] {
        if (arrived != 0) window->station_.OnDeviceArrival();
        else window->station_.OnDeviceRemoval();
      },
      Qt::QueuedConnection);
}

void CProductionDlg::ShowRow(int slot) {
  const engine::SlotRow& row = station_.rows().Row(slot);
  CSlotProgressCtrl* bar = bars_[static_cast<std::size_t>(slot)];
  bar->SetRange(0, row.range);
  bar->SetText(ToQString(row.text));
  bar->SetPos(row.position);
  QPushButton* start = start_buttons_[static_cast<std::size_t>(slot)];
  if (!row.caption.empty()) start->setText(ToQString(row.caption));
  start->setEnabled(row.start_enabled);
  info_buttons_[static_cast<std::size_t>(slot)]->setEnabled(row.info_enabled);
  bar->SetResult(ToBarResult(row.result));
}

void CProductionDlg::PaintAfter(engine::SlotRowCoalescer::Clock::duration delay) {
  // Whole milliseconds, rounded up: a timer that comes early is asked again by the coalescer.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(delay).count();
  paint_timer_.start(static_cast<int>(std::max<decltype(ms)>(ms, 1)));
}

void CProductionDlg::ShowChange(int slot, engine::SlotRows::Change change) {
  if (slot < 0 || slot >= engine::kSlotCount) return;
  const engine::SlotRow& row = station_.rows().Row(slot);
  const auto k = static_cast<std::size_t>(slot);
  switch (change) {
    case engine::SlotRows::Change::kText: bars_[k]->SetText(ToQString(row.text)); break;
    case engine::SlotRows::Change::kPosition: bars_[k]->SetPos(row.position); break;
    case engine::SlotRows::Change::kRange: bars_[k]->SetRange(0, row.range); break;
    case engine::SlotRows::Change::kCaption:
      start_buttons_[k]->setText(ToQString(row.caption));
      break;
    case engine::SlotRows::Change::kButtons:
      start_buttons_[k]->setEnabled(row.start_enabled);
      info_buttons_[k]->setEnabled(row.info_enabled);
      break;
    case engine::SlotRows::Change::kResult: bars_[k]->SetResult(ToBarResult(row.result)); break;
  }
}

void CProductionDlg::StartRow(int slot) {
  if (station_.StartSlot(slot) != station::Station::SlotStart::kAskFirst) return;
  // The row's disk has had its run: it runs again only when the operator says so.
  const config::DialogMessage question{config::MessageKind::kQuestion,
                                       station::RepeatRunQuestion(), config::ApplicationTitle(),
                                       {}};
  if (ShowDialogMessages(this, {question})) {
    station_.StartSlot(slot, station::Station::Repeat::kConfirmed);
  }
}

void CProductionDlg::MainButtonsChanged(bool enabled) {
  // The runs' last texts are on their rows before the buttons that follow the runs come back.
  coalescer_.ShowAll();
  for (QPushButton* button : {start_, settings_, statistics_, exit_}) button->setEnabled(enabled);
}

void CProductionDlg::LabelsChanged() {
  const station::StationLabels& l = station_.labels();
  setWindowTitle(ToQString(l.title));
  status_parts_[0]->setText(ToQString(l.status));
  // The device library words its problems in English: the window says them in Chinese.
  SetNotice(status_parts_[1], !l.record_status.empty() ? ToQString(l.record_status)
                              : !l.line_status.empty() ? ToQString(l.line_status)
                                                       : DeviceNoticeText(l.device_problem,
                                                                          ToQString(l.device_status)));
  SetElided(scan_type_, ToQString(l.scan_type));
  SetElided(vid_, ToQString(l.vid));
  SetElided(pid_, ToQString(l.pid));
  SetElided(vendor_, ToQString(l.vendor));
  SetElided(product_, ToQString(l.product));
  start_->setText(ToQString(l.start_button));
  settings_->setText(ToQString(l.settings_button));
  statistics_->setText(ToQString(l.statistics_button));
  exit_->setText(ToQString(l.exit_button));
}

void CProductionDlg::RecordNotice(const platform::GbkText& line) {
  SetNotice(status_parts_[1], ToQString(line));
}

void CProductionDlg::FiguresNotice(const platform::GbkText& line) {
  // Shown before the window ends, so the operator can note the month's figure.
  ShowDialogMessages(this, {config::MessageBox(line)});
}

void CProductionDlg::accept() {
  if (station_.Exit()) QDialog::accept();
}

void CProductionDlg::reject() {
  if (station_.RequestClose()) QDialog::reject();
}

void CProductionDlg::OpenSettings() {
  start_->setFocus();
  {
    CPasswordDlg gate(profile_path_, this);
    if (gate.exec() == QDialog::Accepted && gate.EntryAccepted()) {
      gate.ForgetEntry();
      CParamSetDlg settings(profile_path_, this);
      settings.exec();
    }
  }
  station_.RefreshLabels();
}

void CProductionDlg::OpenStatistics() {
  start_->setFocus();
  CStatisticsDlg dialog(station_, this);
  dialog.exec();
}

void CProductionDlg::OpenDiskInfo(int slot) {
  CDiskInfoDlg dialog(station_.Info(slot), this);
  dialog.exec();
}

void CProductionDlg::OpenAbout() {
  CAboutDlg dialog(this);
  dialog.exec();
}
