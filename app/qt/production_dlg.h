// CProductionDlg: the station's main window.
//
// Sixteen slot rows ("..." button, slot bar, "属性" button), the column of main buttons, the
// product labels and the two-part status bar. The window only draws: station::Station holds
// the logic (initialisation, timers' actions, buttons, gating, notifications, exit), and the
// workers' slot messages reach it through the window's CQtUiChannel. The rows are drawn through
// an engine::SlotRowCoalescer: a row's text and position at the pace of the window's paints,
// every other change of a row at once and in its order. Timer 500 of the original
// station closes one desktop system's removal warnings; Linux shows none, so it is left out.
#pragma once

#include <QDialog>
#include <QTimer>
#include <array>
#include <string>

#include "app/qt/qt_ui_channel.h"
#include "engine/slot_model.h"
#include "engine/slot_row_coalescer.h"
#include "engine/slot_rows.h"
#include "engine/stage_set.h"
#include "station/station.h"

class CSlotProgressCtrl;
class QAction;
class QGridLayout;
class QKeyEvent;
class QShowEvent;
class QVBoxLayout;
class QLabel;
class QPushButton;

class CProductionDlg : public QDialog,
                       private engine::SlotRowCoalescer::View,
                       private station::Station::Listener {
  Q_OBJECT

 public:
  // `stages` carries out the workers' stages; `profile_path` is the settings file.
  CProductionDlg(engine::StageSet& stages, std::string profile_path, QWidget* parent = nullptr);
  ~CProductionDlg() override;

  // The window's initialisation; kInputError: the configuration was refused (the caller shows
  // "Input Error!" and ends).
  station::Station::InitResult Initialise();

  station::Station& station() { return station_; }
  CQtUiChannel& channel() { return channel_; }
  CSlotProgressCtrl* Bar(int slot) const { return bars_.at(static_cast<std::size_t>(slot)); }
  QPushButton* StartButton(int slot) const { return start_buttons_.at(static_cast<std::size_t>(slot)); }
  QPushButton* InfoButton(int slot) const { return info_buttons_.at(static_cast<std::size_t>(slot)); }
  QAction* AboutAction() const { return about_action_; }

 public slots:
  void accept() override;  // "退出(E)"
  void reject() override;  // Escape and the close box

 private:
  void ShowChange(int slot, engine::SlotRows::Change change) override;
  void PaintAfter(engine::SlotRowCoalescer::Clock::duration delay) override;
  void MainButtonsChanged(bool enabled) override;
  void LabelsChanged() override;
  void RecordNotice(const platform::GbkText& line) override;
  void FiguresNotice(const platform::GbkText& line) override;

  // The first show fits the window to its screen.
  void showEvent(QShowEvent* event) override;
  // Enter presses the focused button.
  void keyPressEvent(QKeyEvent* event) override;
  void FitScreen();
  void ShowRow(int slot);
  // "..." of row `slot`: a disk that has had its run starts again after the operator confirms.
  void StartRow(int slot);
  void OpenSettings();
  void OpenStatistics();
  void OpenDiskInfo(int slot);
  void OpenAbout();
  static void DeviceNotification(void* context, std::int32_t arrived);

  CQtUiChannel channel_;
  station::Station station_;
  engine::SlotRowCoalescer coalescer_{*this};
  QTimer paint_timer_;  // the coalescer's
  std::string profile_path_;
  std::array<CSlotProgressCtrl*, engine::kSlotCount> bars_{};
  std::array<QPushButton*, engine::kSlotCount> start_buttons_{};
  std::array<QPushButton*, engine::kSlotCount> info_buttons_{};
  QPushButton* start_ = nullptr;       // 1048
  QPushButton* settings_ = nullptr;    // 1004
  QPushButton* statistics_ = nullptr;  // 1133
  QPushButton* exit_ = nullptr;        // 1
  QLabel* vendor_ = nullptr;           // 1036
  QLabel* product_ = nullptr;          // 1056
  QLabel* vid_ = nullptr;              // 1041
  QLabel* pid_ = nullptr;              // 1042
  QLabel* scan_type_ = nullptr;        // 1037
  QLabel* status_parts_[2] = {};  // part 0: string 119; part 1: the production record's notice
  QAction* about_action_ = nullptr;
  QGridLayout* rows_ = nullptr;
  QVBoxLayout* layout_ = nullptr;
  bool fitted_ = false;
  QTimer create_timer_;  // 300
  QTimer gating_timer_;  // 400
  bool notifications_ = false;
};
