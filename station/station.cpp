#include "station/station.h"

#include <cstring>
#include <utility>

#include "config/ecc_limit.h"
#include "config/load_configuration.h"
#include "config/profile.h"
#include "config/settings_check.h"
#include "config/station_config.h"
#include "engine/detection.h"
#include "engine/device_table.h"
#include "engine/slot_messages.h"
#include "engine/slot_model.h"
#include "flash/serial_source.h"
#include "kestrel/kestrel.h"
#include "platform/system.h"
#include "station/production_record.h"
#include "station/production_worker.h"

namespace station {

const platform::GbkText* ScanTypeText(std::int32_t scan_grade) {
  switch (scan_grade) {
    case 0: return &QM_GBK("扫描类型：快速扫描");
    case 1: return &QM_GBK("扫描类型：低级扫描");
    case 2: return &QM_GBK("扫描类型：全面扫描");
    case 3: return &QM_GBK("扫描类型：新FLASH处理");
    default: return nullptr;
  }
}

const platform::GbkText& WorkerFailedText() { return QM_GBK("自动操作线程启动失败！"); }

Station::Station(platform::UiChannel& channel, engine::StageSet& stages, std::string profile_path,
                 config::TodaySource today, RecordClock record_clock)
    : channel_(channel),
      stages_(stages),
      profile_path_(profile_path),
      figures_(config::TheStationConfig(), std::move(profile_path), std::move(today)),
      workers_(std::make_unique<platform::SuspendedThread[]>(engine::kSlotCount)),
      record_clock_(std::move(record_clock)) {
  labels_.title = QM_GBK("(沃睿捷核3号ZPL)工厂量产工具V2.0A");
  labels_.status = QM_GBK("支持K-SURE超稳定技术，有效防止数据丢失。");
  labels_.start_button = QM_GBK("开始");
  labels_.settings_button = QM_GBK("参数设置");
  labels_.statistics_button = QM_GBK("生产统计");
  labels_.exit_button = QM_GBK("退出(E)");
}

Station::~Station() {
  // No pass runs, and none is shown, once the station is going.
  detection_.reset();
  // Suspended workers leave without running; running ones finish their run first.
  for (int k = 0; k < engine::kSlotCount; ++k) workers_[k].Join();
  // Runs that ended since the last timer tick still get their records; the front end may be
  // gone, so no one is told.
  listener_ = nullptr;
  for (int k = 0; k < engine::kSlotCount; ++k) EndRecord(k);
  line_.reset();
  if (flash::SerialSource() == local_serial_.get()) flash::SetSerialSource(nullptr);
  local_serial_.reset();
  if (engine::SlotChannel() == &channel_) engine::SetSlotChannel(nullptr);
  engine::ResetDeviceTable();
}

Station::InitResult Station::Initialise() {
  config::StationConfig& cfg = config::TheStationConfig();
  const config::ConfigLoadOutcome loaded = config::LoadConfiguration(profile_path_, cfg);
  if (loaded.result == config::ConfigLoadResult::kRefused) {
    load_problem_ = loaded.detail;
    load_explanation_ = loaded.explanation;
    platform::DebugOutput(load_problem_);
    return InitResult::kInputError;
  }
  const line::LineSettings line_settings = line::ReadLineSettings(profile_path_);
  const std::filesystem::path record_folder = RecordFolder(profile_path_, cfg.FOLDER.bytes());
  if (line_settings.enabled()) {
    // A station of a line always keeps the record: it is the journal the database is sent
    // from.
    records_ = std::make_unique<CRecordFile>(record_folder, record_clock_, RecordColumns::kLine);
    line_ = std::make_unique<CLineStation>(line_settings, profile_path_, record_folder);
    line_->Start(cfg);
  } else {
    if (cfg.ENABLE != 0) records_ = std::make_unique<CRecordFile>(record_folder, record_clock_);
    // The incrementing serial never goes back on this station, whatever MONTH says.
    local_serial_ = std::make_unique<CLocalSerial>(profile_path_);
    flash::SetSerialSource(local_serial_.get());
  }
  // Image folders of a station killed before it could remove them would stay for good.
  if (const int left = platform::RemoveLeftPrivateFolders(); left > 0) {
    platform::DebugOutput("removed " + std::to_string(left) + " image folder(s) left in " +
                          platform::TempDirectory().string() + " by a station that is gone");
  }
  engine::FormatMutex();
  engine::SetSlotChannel(&channel_);
  for (int k = 0; k < engine::kSlotCount; ++k) {
    rows_.EnableButtons(k, false);
    engine::SlotBusy[k].store(0);
    CreateWorker(k);
  }
  engine::DetectDevices(rows_);
  engine::ProductionCount.store(figures_.Startup());
  RefreshLabels();
  labels_.exit_button = QM_GBK("退出");
  labels_.statistics_button = QM_GBK("生产统计");
  labels_.settings_button = QM_GBK("参数设置");
  if (listener_ != nullptr) listener_->LabelsChanged();
  config::EccLimit.store(config::kStartupEccLimit);
  UpdateGating();
  return InitResult::kReady;
}

void Station::RefreshLabels() {
  const config::StationConfig& cfg = config::TheStationConfig();
  if (const platform::GbkText* scan = ScanTypeText(cfg.SCAN_GRADE)) labels_.scan_type = *scan;
  labels_.vid = QM_GBK("VID: ") + cfg.VID;
  labels_.pid = QM_GBK("PID: ") + cfg.PID;
  labels_.vendor = QM_GBK("厂商信息: ") + cfg.P_NAME;
  labels_.product = QM_GBK("产品型号: ") + cfg.V_NAME;
  if (listener_ != nullptr) listener_->LabelsChanged();
}

void Station::CreateWorker(int k) {
  platform::SuspendedThread& worker = workers_[k];
  // The slot's previous worker has finished its run (it cleared WorkerCreated as its last act).
  worker.Join();
  engine::StageSet* stages = &stages_;
  const bool created =
      worker.Create([this, k, stages] { ProductionWorker(k, *stages, [this, k] { WriteRecord(k); }); });
  engine::WorkerFailed[k].store(created ? 0 : 1);
  if (!created) rows_.SetText(k, WorkerFailedText());
  engine::WorkerCreated[k].store(1);
}

void Station::CreateWorkers() {
  bool disk_left = false;
  for (int k = 0; k < engine::kSlotCount; ++k) {
    if (engine::WorkerCreated[k].load() == 0) {
      EndRecord(k);
      CreateWorker(k);
      engine::TakeRunEnd(k);
      if (engine::EntryLeft(k)) disk_left = true;
      else ShowRunEnded(k);
    }
  }
  // A disk pulled during its run: its row is free again once the run's results are taken.
  if (disk_left) Detect();
}

void Station::ShowRunEnded(int k) {
  if (engine::WorkerFailed[k].load() != 0) return;
  const auto result = static_cast<RunResult>(SlotRunResult[k].load());
  rows_.SetResult(k, result == RunResult::kProduced ? engine::RowResult::kPassed
                                                    : engine::RowResult::kFailed);
  // The disk is still there: its button may start it again, once the operator confirms.
  rows_.EnableStart(k, engine::TableEntry(k) != nullptr);
}

bool Station::Launch(int k) {
  engine::BeginSlotRun(k);
  // Before the worker runs: it writes the record itself at its end, however soon that is.
  BeginRecord(k);
  if (!workers_[k].Resume()) {
    engine::CancelSlotRun(k);
    std::lock_guard lock(record_mutex_);
    pending_records_[static_cast<std::size_t>(k)].reset();
    return false;
  }
  // Busy from the moment it is resumed, so that gating and the close request see the run at
  // once, before the worker's thread gets going.
  engine::SlotBusy[k].store(1);
  return true;
}

std::optional<config::SettingRefusal> Station::CheckSettings() const {
  config::StationConfig settings = config::TheStationConfig();
  // Factory programming reads VID and PID from the file again for every disk: what counts is
  // what the file holds now.
  const config::CProfile profile(profile_path_);
  config::ReadConfigKey(profile, config::ConfigKey::VID, settings);
  config::ReadConfigKey(profile, config::ConfigKey::PID, settings);
  std::optional<config::SettingRefusal> refusal = config::CheckSettings(settings);
  if (refusal) platform::DebugOutput(config::RefusalLine(*refusal));
  return refusal;
}

void Station::StartAll() {
  // Detection binds the disks found now to rows as every plug event does: a disk keeps its row,
  // a new one takes a free row. Rows whose disk has had its run are not started again.
  engine::DetectDevices(rows_);
  std::optional<std::optional<config::SettingRefusal>> refusal;
  for (int k = 0; k < engine::kSlotCount; ++k) {
    if (engine::EntryRan(k) || !engine::MayStart(rows_, k)) continue;
    // Checked once, when there is a disk to produce: a refusal goes on every row that would
    // have started, and none does.
    if (!refusal) refusal = CheckSettings();
    if (*refusal) {
      rows_.SetText(k, config::RefusalRowText(**refusal));
      continue;
    }
    Launch(k);
    rows_.EnableStart(k, false);
    rows_.SetResult(k, engine::RowResult::kNone);
  }
  UpdateGating();
}

Station::SlotStart Station::StartSlot(int k, Repeat repeat) {
  if (!engine::MayStart(rows_, k)) return SlotStart::kIgnored;
  if (engine::EntryRan(k) && repeat != Repeat::kConfirmed) return SlotStart::kAskFirst;
  if (const std::optional<config::SettingRefusal> refusal = CheckSettings()) {
    rows_.SetText(k, config::RefusalRowText(*refusal));
    return SlotStart::kIgnored;
  }
  Launch(k);
  rows_.EnableStart(k, false);
  rows_.SetResult(k, engine::RowResult::kNone);
  UpdateGating();
  return SlotStart::kStarted;
}

const platform::GbkText& RepeatRunQuestion() {
  return QM_GBK("此设备已经量产过，确定要再次量产吗？");
}

void Station::UpdateGating() {
  const bool ready = engine::AllSlotsReady();
  if (ready == main_buttons_enabled_) return;
  main_buttons_enabled_ = ready;
  if (listener_ != nullptr) listener_->MainButtonsChanged(ready);
}

bool Station::MayClose() const { return !engine::AnySlotBusy(); }

void Station::ShowDeviceProblem() {
  KestrelProblem problem{};
  if (::KestrelTakeProblemRecord(&problem) == 0) return;
  labels_.device_status =
      platform::GbkText::FromUtf8(problem.text).value_or(platform::GbkText(problem.text));
  labels_.device_problem = {problem.kind, problem.value, problem.limit, problem.node, problem.disk};
  if (listener_ != nullptr) {
    listener_->DeviceNotice(labels_.device_status);
    listener_->LabelsChanged();
  }
}

void Station::ShowLineChange() {
  const std::optional<platform::GbkText> line =
      line_ != nullptr ? line_->TakeNotice() : local_serial_->TakeNotice();
  if (!line) return;
  labels_.line_status = *line;
  if (listener_ != nullptr) {
    listener_->LineNotice(*line);
    listener_->LabelsChanged();
  }
}

void Station::LookAgainAtHeldDisks() {
  if (++held_recheck_ticks_ < kHeldRecheckTicks) return;
  held_recheck_ticks_ = 0;
  if (!engine::HeldElsewhere().empty()) Detect();
}

void Station::OnDeviceArrival() { Detect(); }

void Station::OnDeviceRemoval() {
  // The disks still plugged stay open: closing them would make them new disks to the next
  // enumeration and move them to other rows. Detection closes the devices that left.
  Detect();
}

void Station::DetectOnOwnThread(engine::DetectionThread::Post post) {
  detection_ = std::make_unique<engine::DetectionThread>(
      std::move(post), [this](const engine::DetectionOutcome& outcome) {
        engine::ShowDetection(rows_, outcome);
      });
}

void Station::Detect() {
  if (ending_ != Ending::kRunning) return;
  if (detection_ != nullptr) detection_->Request();
  else engine::DetectDevices(rows_);
}

void Station::HandleSlotMessage(const platform::UiMessage& message) {
  switch (message.id) {
    case engine::WM_SLOT_TEXT:
      rows_.SetText(message.slot, message.text);
      if (message.slot >= 0 && message.slot < engine::kSlotCount) {
        std::lock_guard lock(record_mutex_);
        if (pending_records_[static_cast<std::size_t>(message.slot)]) {
          run_texts_[static_cast<std::size_t>(message.slot)] = message.text;
        }
      }
      break;
    case engine::WM_SLOT_POS: rows_.SetPos(message.slot, static_cast<std::int32_t>(message.value)); break;
    case engine::WM_SLOT_RANGE:
      rows_.SetRange(message.slot, static_cast<std::int32_t>(message.value));
      break;
    default: break;
  }
}

DiskInfoTexts Station::Info(int k) const { return DiskInfo(k); }

namespace {

StatisticsTexts StatisticsFrom(const config::CProductionFigures& figures) {
  StatisticsTexts t;
  t.title = QM_GBK("生产信息");
  t.daily = QM_GBK("日生产量( 个 )：") + platform::GbkText(std::to_string(figures.Daily()));
  t.monthly = QM_GBK("月生产量( 个 )：") + platform::GbkText(std::to_string(figures.Monthly()));
  return t;
}

// The day's runs from the production record, beside the figures.
StatisticsTexts WithRecordDay(StatisticsTexts t, const CRecordFile* records) {
  if (records == nullptr) return t;
  t.day = records->TodayByHour();
  t.passed = QM_GBK("今日全天合格( 个 )：") + platform::GbkText(std::to_string(t.day->total.passed));
  t.failed = QM_GBK("今日全天失败( 个 )：") + platform::GbkText(std::to_string(t.day->total.failed));
  return t;
}

}  // namespace

StatisticsTexts Station::OpenStatistics() {
  figures_.OpenDialog(engine::ProductionCount.load());
  return WithRecordDay(StatisticsFrom(figures_), records_.get());
}

StatisticsTexts Station::ClearMonth() {
  figures_.ClearMonth();
  return WithRecordDay(StatisticsFrom(figures_), records_.get());
}

const platform::GbkText& RecordFailedText() { return QM_GBK("生产记录无法写入，生产继续："); }
const platform::GbkText& FiguresFailedText() {
  return QM_GBK("保存生产统计到配置文件(KVD40RB.INI)时发生错误，月生产量( 个 )：");
}

void Station::BeginRecord(int k) {
  if (records_ == nullptr) return;
  ProductionRecord r = RecordAtRunStart(k);
  if (line_ != nullptr) r.station = line_->station();
  std::lock_guard lock(record_mutex_);
  pending_records_[static_cast<std::size_t>(k)] = std::move(r);
  // A run that sends no text of its own ends with the text it started with.
  run_texts_[static_cast<std::size_t>(k)] = rows_.Row(k).text;
}

void Station::WriteRecord(int k) {
  std::lock_guard lock(record_mutex_);
  std::optional<ProductionRecord>& pending = pending_records_[static_cast<std::size_t>(k)];
  if (!pending || records_ == nullptr) return;
  ProductionRecord r = std::move(*pending);
  pending.reset();
  CompleteRecord(r, k, run_texts_[static_cast<std::size_t>(k)]);
  // Written and synced before it returns.
  CRecordFile::AppendOutcome out = records_->Append(r);
  if (out.written && line_ != nullptr) line_->RecordWritten();
  record_outcomes_[static_cast<std::size_t>(k)] = std::move(out);
}

void Station::EndRecord(int k) {
  WriteRecord(k);
  std::optional<CRecordFile::AppendOutcome> outcome;
  {
    std::lock_guard lock(record_mutex_);
    outcome = std::exchange(record_outcomes_[static_cast<std::size_t>(k)], std::nullopt);
  }
  if (!outcome) return;
  const CRecordFile::AppendOutcome& out = *outcome;
  if (out.written) {
    if (labels_.record_status.empty()) return;
    labels_.record_status = {};
    if (listener_ != nullptr) listener_->LabelsChanged();
    return;
  }
  if (!out.notify) return;
  platform::DebugOutput("production record: cannot append to " + out.file.string() + ": " +
                        std::strerror(out.error));
  const std::string folder = records_->folder().string();
  labels_.record_status =
      RecordFailedText() + platform::GbkText::FromUtf8(folder).value_or(platform::GbkText());
  if (listener_ != nullptr) {
    listener_->RecordNotice(labels_.record_status);
    listener_->LabelsChanged();
  }
}

bool Station::Exit() {
  if (!main_buttons_enabled_ || engine::AnySlotBusy()) return false;
  End(Ending::kExited);
  return true;
}

bool Station::RequestClose() {
  if (!MayClose()) return false;
  // As the exit does: a run's disks reach MONTH however the window is left.
  End(Ending::kClosed);
  return true;
}

void Station::End(Ending ending) {
  ending_ = ending;
  // A pass under way ends first: it may be sending commands to the devices about to close.
  detection_.reset();
  engine::CloseAllDevices();
  const bool stored = figures_.Exit(engine::ProductionCount.load()) != 0;
  if (!stored) {
    const platform::GbkText month(std::to_string(figures_.Monthly()));
    if (listener_ != nullptr) listener_->FiguresNotice(FiguresFailedText() + month);
  }
}

}  // namespace station
