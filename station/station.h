// Station: the main window's logic without the window.
//
// Initialisation, the timers' actions, the buttons, the device notifications, the slot
// messages and the exit, with the control states (rows, main buttons, labels) as data. A front
// end (the Qt window, the console) draws those states, runs the timers and the event loop,
// delivers the worker's slot messages through its UiChannel to HandleSlotMessage, and calls the
// handlers below, all on its UI thread.
//
// Timers: 300 (every 500 ms) is OnCreateTimer, 400 (every 500 ms) is OnGatingTimer. Timer 500
// closes the removal warnings of one desktop system; Linux shows none, so there is no timer 500.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "config/production_figures.h"
#include "config/settings_check.h"
#include "engine/detection_thread.h"
#include "engine/slot_rows.h"
#include "engine/stage_set.h"
#include "platform/gbk_text.h"
#include "platform/suspended_thread.h"
#include "platform/ui_channel.h"
#include "station/disk_info.h"
#include "station/line_station.h"
#include "station/local_serial.h"
#include "station/record_file.h"

namespace station {

// Timer periods of the window.
inline constexpr int kCreateTimerId = 300;
inline constexpr int kGatingTimerId = 400;
inline constexpr int kTimerPeriodMs = 500;
// Ticks of the gating timer between two looks at the disks another station holds (a station
// that lets a disk go sends no notification): 2 s.
inline constexpr int kHeldRecheckTicks = 4;

// The device library's last access problem in the parts it reported (KestrelProblem), for a
// front end that words it in its own language.
struct DeviceProblemReport {
  std::int32_t kind = 0;  // KESTREL_PROBLEM_*
  std::int64_t value = 0;
  std::int64_t limit = 0;
  std::string node;
  std::string disk;
};

// The labels and fixed texts of the window.
struct StationLabels {
  platform::GbkText title;         // window title
  platform::GbkText status;        // status bar, part 0
  platform::GbkText record_status;  // status bar, part 1: the production record's notice
  platform::GbkText device_status;  // status bar, part 1 when there is no record notice: the
                                    // last device access problem (a node the user may not open)
                                    // as the library words it
  DeviceProblemReport device_problem;  // the same problem's kind and parts
  platform::GbkText line_status;    // status bar, part 1 before a device problem: the line
                                    // database's last change (unreachable, back)
  platform::GbkText scan_type;     // label 1037
  platform::GbkText vid;           // label 1041
  platform::GbkText pid;           // label 1042
  platform::GbkText vendor;        // label 1036
  platform::GbkText product;       // label 1056
  platform::GbkText start_button;  // 1048
  platform::GbkText settings_button;    // 1004
  platform::GbkText statistics_button;  // 1133
  platform::GbkText exit_button;        // 1
};

// The statistics dialog's texts.
struct StatisticsTexts {
  platform::GbkText title;
  platform::GbkText daily;    // line 1009
  platform::GbkText monthly;  // line 1010
  // The calendar day's passed and failed runs in the production record (not only this run of
  // the program, as the daily figure above); empty when the record is off.
  platform::GbkText passed;
  platform::GbkText failed;
  // The same day hour by hour, for the day chart; no value when the record is off.
  std::optional<DayFigures> day;
};

// The scan-type label text of a grade; no value for grades outside 0 to 3.
const platform::GbkText* ScanTypeText(std::int32_t scan_grade);
// The question before a row's disk that has had its run is started again.
const platform::GbkText& RepeatRunQuestion();
// The text a slot shows when its worker thread could not be created.
const platform::GbkText& WorkerFailedText();
// The status bar's notice when the production record cannot be written (the folder follows).
const platform::GbkText& RecordFailedText();
// The exit's notice when the figures could not be stored (the month's figure follows).
const platform::GbkText& FiguresFailedText();

class Station {
 public:
  enum class InitResult { kReady, kInputError };
  enum class Ending { kRunning, kExited, kClosed };

  // `stages` carries out the workers' stages; `profile_path` is the settings file.
  // `record_clock` stamps the production record and chooses its month's file.
  Station(platform::UiChannel& channel, engine::StageSet& stages, std::string profile_path,
          config::TodaySource today = config::TodayLocalDate,
          RecordClock record_clock = SystemTime);
  // Discards the suspended workers and waits for running ones; the front end keeps its channel
  // delivering (or closed) until then.
  ~Station();
  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;

  // The initialisation in its order. kInputError: the configuration was refused; the front end
  // tells it (config::kInputErrorText) and ends without production. The refusal's reason (the
  // settings file and what is wrong with it) goes to standard error as one line and stays in
  // load_problem(); load_explanation() says the same in Chinese for the window's message.
  InitResult Initialise();
  const std::string& load_problem() const { return load_problem_; }
  const platform::GbkText& load_explanation() const { return load_explanation_; }

  // Timers.
  void OnCreateTimer() { CreateWorkers(); }
  void OnGatingTimer() {
    UpdateGating();
    ShowDeviceProblem();
    ShowLineChange();
    LookAgainAtHeldDisks();
  }
  // Device notifications.
  void OnDeviceArrival();
  void OnDeviceRemoval();
  // From now on detection after start-up runs its device half on a thread of its own
  // (engine::DetectionThread): the device notifications, the look again at disks another
  // station holds and the freeing of a row whose disk left during its run each ask for a pass
  // and return at once; `post` hands the pass's outcome to the UI thread, where it is shown.
  // Start still detects on the UI thread (it runs only while no slot runs). Without this call
  // every detection runs on the UI thread (the console, most tests).
  void DetectOnOwnThread(engine::DetectionThread::Post post);
  // The thread of DetectOnOwnThread, or null.
  const engine::DetectionThread* detection_thread() const { return detection_.get(); }
  // A slot message delivered on the UI thread.
  void HandleSlotMessage(const platform::UiMessage& message);

  // Window side of the workers.
  void CreateWorkers();
  // Both start only slots detection offered (engine::MayStart) and only when the settings
  // pass their check (config::CheckSettings, with VID and PID as the file holds them now);
  // a refused check names the setting and why on the rows that would have started.
  // "开始": detects the disks (they keep their rows) and starts every row whose disk has not
  // had its run yet.
  void StartAll();
  // "..." of row k. A row whose disk has had its run starts again only when the operator has
  // confirmed RepeatRunQuestion (kConfirmed); else kAskFirst and nothing happens.
  enum class Repeat { kUnconfirmed, kConfirmed };
  enum class SlotStart { kStarted, kAskFirst, kIgnored };
  SlotStart StartSlot(int k, Repeat repeat = Repeat::kUnconfirmed);
  void UpdateGating();
  bool MayClose() const;

  // "属性" of row k.
  DiskInfoTexts Info(int k) const;
  // "生产统计": the dialog opens (DAY takes ProductionCount) and shows these texts.
  StatisticsTexts OpenStatistics();
  // "清除", confirmed with OK.
  StatisticsTexts ClearMonth();
  // "参数设置" closed (in every case): the labels are read again from the configuration.
  void RefreshLabels();

  // "退出(E)": closes all devices, stores the figures, ends. False (nothing done) while the
  // button is disabled. When the figures could not be stored, the listener's FiguresNotice
  // gets the month's figure that was to be stored, before the station ends.
  bool Exit();
  // The close box or Escape: ends as the exit does (the devices closed, the figures stored);
  // false (ignored) while a slot runs.
  bool RequestClose();
  Ending ending() const { return ending_; }

  engine::SlotRows& rows() { return rows_; }
  const engine::SlotRows& rows() const { return rows_; }
  bool MainButtonsEnabled() const { return main_buttons_enabled_; }
  const StationLabels& labels() const { return labels_; }

  // Tells the front end of main-button and label changes.
  class Listener {
   public:
    virtual ~Listener() = default;
    virtual void MainButtonsChanged(bool enabled) = 0;
    virtual void LabelsChanged() = 0;
    // The production record could not be written (once, until a record is written again);
    // production goes on. The line is also in labels().record_status.
    virtual void RecordNotice(const platform::GbkText& line) { (void)line; }
    // The device library met an access problem (a node the user may not open, with its
    // remedy). The line is also in labels().device_status.
    virtual void DeviceNotice(const platform::GbkText& line) { (void)line; }
    // The exit could not store the figures in the settings file; the station ends all the same.
    virtual void FiguresNotice(const platform::GbkText& line) { (void)line; }
    // The line database became unreachable, or is back. The line is also in
    // labels().line_status.
    virtual void LineNotice(const platform::GbkText& line) { (void)line; }
  };
  void SetListener(Listener* listener) { listener_ = listener; }

 private:
  void CreateWorker(int k);
  // A detection after start-up: asked of detection's thread when there is one, else run here.
  // None once the station has ended (its devices are closed for good).
  void Detect();
  // The settings check of a start; a refusal also goes to standard error.
  std::optional<config::SettingRefusal> CheckSettings() const;
  // The window has taken the results of slot k's run: the row shows its outcome, and its start
  // button is back while the disk is.
  void ShowRunEnded(int k);
  // Every kHeldRecheckTicks ticks while a row shows a disk another station holds: detection.
  void LookAgainAtHeldDisks();
  // Takes the device library's last access problem, if any, and shows it.
  void ShowDeviceProblem();
  // Shows the line database's change the operator has not been told of.
  void ShowLineChange();
  // Pins slot k's device, notes what its record starts with and lets its worker run; false
  // for a slot whose thread could not be created.
  bool Launch(int k);
  // The production record of slot k's run: what the run starts with; the record, written by
  // the worker at the run's end (WriteRecord), or by the window for a run that ended without
  // writing it; then what became of the write, told on the window's thread (EndRecord).
  void BeginRecord(int k);
  void WriteRecord(int k);
  void EndRecord(int k);
  // The exit, by its button or by closing the window: devices closed, figures stored.
  void End(Ending ending);

  platform::UiChannel& channel_;
  engine::StageSet& stages_;
  std::string profile_path_;
  config::CProductionFigures figures_;
  engine::SlotRows rows_;
  StationLabels labels_;
  bool main_buttons_enabled_ = false;
  Ending ending_ = Ending::kRunning;
  Listener* listener_ = nullptr;
  std::unique_ptr<platform::SuspendedThread[]> workers_;
  std::unique_ptr<engine::DetectionThread> detection_;
  int held_recheck_ticks_ = 0;
  RecordClock record_clock_;
  std::string load_problem_;
  platform::GbkText load_explanation_;
  std::unique_ptr<CRecordFile> records_;  // null when the record is off
  std::unique_ptr<CLineStation> line_;    // null for a station alone
  std::unique_ptr<CLocalSerial> local_serial_;  // the serials of a station alone
  // pending_records_, run_texts_, record_outcomes_ and the appends: the worker writes its
  // run's record, the window thread keeps the texts and tells the outcome.
  std::mutex record_mutex_;
  std::array<std::optional<ProductionRecord>, engine::kSlotCount> pending_records_;
  std::array<std::optional<CRecordFile::AppendOutcome>, engine::kSlotCount> record_outcomes_;
  // The last text each recorded run sent, kept as it arrives: by the time the window sees the
  // run ended, detection may have rewritten the row.
  std::array<platform::GbkText, engine::kSlotCount> run_texts_;
};

}  // namespace station
