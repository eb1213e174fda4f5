// A Station on simulated disks with a settings file of its own, driven the way a front end
// drives it: the test thread is the UI thread, pumps the workers' messages and runs the timers.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/production_figures.h"
#include "engine/device_table.h"
#include "engine/erase_task.h"
#include "engine/sim_disks.h"
#include "engine/slot_model.h"
#include "engine/stage_set.h"
#include "platform/system.h"
#include "platform/ui_channel.h"
#include "station/scripted_stages.h"
#include "station/station.h"

namespace station_test {

// The real erase stage, then the later stages as the test sets them.
class EraseThenScripted : public ScriptedStages {
 public:
  std::int32_t RunErase(int slot) override {
    ScriptedStages::RunErase(slot);
    engine::CEraseTask task;
    task.SetSettleTime(std::chrono::milliseconds(0));
    return task.Run(slot);
  }
};

class StationFixture : public ::testing::Test {
 protected:
  StationFixture() {
    std::string pattern = (platform::TempDirectory() / "qm-station-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) ini_dir_ = pattern;
    ini_path_ = (ini_dir_ / "KVD40RB.INI").string();
  }
  ~StationFixture() override {
    station_.reset();
    std::error_code ec;
    std::filesystem::remove_all(ini_dir_, ec);
  }

  void WriteIni(const std::string& text) { std::ofstream(ini_path_, std::ios::binary) << text; }
  static std::string ValidIni(const std::string& extra = "") {
    return "[KVD40RB_IIR]\nV_NAME=Prod\nP_NAME=Maker\nVID=1234\nPID=5678\n" + extra;
  }

  // Makes the station with `stages` (the scripted set unless given) and today's date.
  station::Station& MakeStation(engine::StageSet* stages = nullptr,
                                config::LocalDate today = {2026, 12, 15}) {
    station_ = std::make_unique<station::Station>(channel_, stages ? *stages : stages_, ini_path_,
                                                  [today] { return today; });
    station_->rows().SetListener(&log_);
    log_.rows = &station_->rows();
    return *station_;
  }

  // Pumps messages and runs both timers until `done` holds; false after the timeout.
  bool PumpUntil(const std::function<bool()>& done, std::chrono::seconds timeout = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      channel_.PumpFor(std::chrono::milliseconds(20));
      station_->OnCreateTimer();
      station_->OnGatingTimer();
      if (done()) return true;
    }
    return false;
  }
  // The operator starts every row that holds a disk again, confirming each second run (Start
  // alone leaves the disks that have had their runs).
  void StartEveryDiskAgain() {
    for (int k = 0; k < engine::kSlotCount; ++k) {
      if (engine::TableEntry(k) != nullptr) station_->StartSlot(k, station::Station::Repeat::kConfirmed);
    }
  }
  bool WaitUntilReady() {
    return PumpUntil([this] { return engine::AllSlotsReady() && station_->MainButtonsEnabled(); });
  }

  struct TextLog : engine::SlotRows::Listener {
    engine::SlotRows* rows = nullptr;
    std::vector<std::string> texts[engine::kSlotCount];
    void RowChanged(int slot, engine::SlotRows::Change change) override {
      if (change != engine::SlotRows::Change::kText) return;
      texts[static_cast<std::size_t>(slot)].push_back(rows->Row(slot).text.ToUtf8().value_or("?"));
    }
  };

  std::string Text(int k) const { return station_->rows().Row(k).text.ToUtf8().value_or("?"); }

  engine_test::SimDisks sim_;
  std::filesystem::path ini_dir_;
  std::string ini_path_;
  ScriptedStages stages_;
  TextLog log_;
  std::unique_ptr<station::Station> station_;
  platform::QueuedUiChannel channel_{[this](const platform::UiMessage& m) {
    if (station_) station_->HandleSlotMessage(m);
  }};
};

}  // namespace station_test
