// Whole runs of three slots, each worker on its own thread, with one disk meeting a fault in
// the format stage: the slot ends with the stage's failure text and the worker's, the other
// slots finish and are counted, and the next Start produces again.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "config/station_config.h"
#include "engine/device_table.h"
#include "engine/sim_disks.h"
#include "engine/slot_messages.h"
#include "engine/slot_model.h"
#include "format/format_fixture.h"
#include "platform/ui_channel.h"
#include "station/production_record.h"
#include "station/production_stages.h"
#include "station/production_worker.h"

namespace format {
namespace {

using engine_test::SimDisks;

constexpr int kSlots = 3;

// The texts each slot showed, and a hook run on the window's thread for every message.
class Station {
 public:
  std::vector<std::vector<std::string>> texts = std::vector<std::vector<std::string>>(kSlots);
  std::function<void(int slot, const std::string& text)> on_text;

  // Start: resumes the workers of `slots` and handles their messages until all have ended.
  void Start(const std::vector<int>& slots) {
    platform::QueuedUiChannel channel([&](const platform::UiMessage& m) {
      if (m.id != engine::WM_SLOT_TEXT) return;
      const std::string text = m.text.ToUtf8().value_or("");
      texts[static_cast<std::size_t>(m.slot)].push_back(text);
      if (on_text) on_text(m.slot, text);
    });
    engine::SetSlotChannel(&channel);
    std::atomic<int> done{0};
    std::vector<std::thread> workers;
    for (int k : slots) {
      engine::BeginSlotRun(k);
      workers.emplace_back([&, k] {
        station::CProductionStages stages;
        station::ProductionWorker(k, stages);
        done.fetch_add(1);
        channel.Wake();
      });
    }
    while (done.load() < static_cast<int>(slots.size())) channel.PumpFor(std::chrono::milliseconds(50));
    for (auto& w : workers) w.join();
    channel.Pump();
    engine::SetSlotChannel(nullptr);
  }
};

class FaultRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!station::CProductionStages::HasFactStage() || !station::CProductionStages::HasFormatStage())
      GTEST_SKIP() << "this build lacks a stage";
    saved_ = config::TheStationConfig();
    config::StationConfig& c = config::TheStationConfig();
    c.SCAN_GRADE = 0;
    c.AUTORUN = 0;
    c.DISK_NAME = platform::GbkText(std::string("FAULT"));
    for (int i = 0; i < kSlots; ++i) disks_.push_back(sim_.Plug("--blocks 512 --block-sectors 256"));
    ASSERT_EQ(engine::EnumerateDevices(), kSlots);
  }
  void TearDown() override {
    engine::ResetDeviceTable();
    config::TheStationConfig() = saved_;
  }
  bool Clean(int number) {
    const auto file = sim_.dir() / ("export-" + std::to_string(number) + "-" + std::to_string(exports_++));
    if (!format_test::Export(sim_, number, "disk", file)) return false;
    format_test::DiskImage image(file);
    std::string out;
    const bool clean = image.Fsck(&out) == 0 && image.Label() == "FAULT";
    std::filesystem::remove(file);
    return clean;
  }

  SimDisks sim_;
  std::vector<int> disks_;
  config::StationConfig saved_;
  int exports_ = 0;
};

TEST_F(FaultRun, ADiskUnpluggedAtARandomPointOfItsFormatEndsAloneAndTheNextStartProduces) {
  std::mt19937 random(8);
  for (const std::int32_t type : {0, 1}) {
    SCOPED_TRACE("FORMAT_TYPE " + std::to_string(type));
    config::TheStationConfig().FORMAT_TYPE = type;
    // The format stage's texts before its last write: 3 + 49 (FormatDisk) or 1 + 47
    // (FormatByType); the disk goes at a random one of them (after the last write the disk
    // holds its whole volume, and the stage rightly succeeds).
    const int texts_before_last_write = type == 0 ? 52 : 48;
    const int unplug_at = std::uniform_int_distribution<int>(1, texts_before_last_write)(random);
    Station station;
    int seen = 0;
    bool in_format = false;
    station.on_text = [&](int slot, const std::string& text) {
      if (slot != 1) return;
      if (text == "正在准备格式化所需的数据") in_format = true;
      if (in_format && ++seen == unplug_at) sim_.Unplug(disks_[1]);
    };
    const int produced = engine::ProductionCount.load();
    station.Start({0, 1, 2});
    EXPECT_EQ(engine::ProductionCount.load() - produced, 2) << unplug_at;
    const auto& failed = station.texts[1];
    ASSERT_GE(failed.size(), 2u);
    EXPECT_EQ(failed.back(), "格式化失败！") << unplug_at;
    const std::string stage_text = failed[failed.size() - 2];
    if (type == 0) {
      EXPECT_TRUE(stage_text.rfind("--", 0) == 0 || stage_text == "获取容量失败，不能格式化")
          << stage_text;
    } else {
      EXPECT_TRUE(stage_text == "物理写保护" || stage_text == "无设备" ||
                  stage_text == "获取容量失败，不能格式化")
          << stage_text;
    }
    EXPECT_EQ(station.texts[0].back(), type == 0 ? "格式化完成。" : "格式化完成");
    EXPECT_EQ(station.texts[2].back(), type == 0 ? "格式化完成。" : "格式化完成");
    EXPECT_TRUE(format_test::LockIsFree());
    EXPECT_TRUE(Clean(disks_[0]));
    EXPECT_TRUE(Clean(disks_[2]));

    // The next Start: the disk is plugged again and every slot produces.
    engine::ResetDeviceTable();
    disks_[1] = sim_.Plug("--blocks 512 --block-sectors 256");
    std::sort(disks_.begin(), disks_.end());  // slots follow the simulator's numbers
    ASSERT_EQ(engine::EnumerateDevices(), kSlots);
    Station again;
    const int before = engine::ProductionCount.load();
    again.Start({0, 1, 2});
    EXPECT_EQ(engine::ProductionCount.load() - before, 3);
    for (int d : disks_) EXPECT_TRUE(Clean(d)) << d;
  }
}

TEST_F(FaultRun, AFormatLibraryFailureEndsWithFormattingFailedAndAWriteProtectedDiskWithItsText) {
  config::TheStationConfig().FORMAT_TYPE = 2;
  const char* tmpdir = std::getenv("TMPDIR");
  const std::string saved_tmpdir = tmpdir ? tmpdir : "";
  ASSERT_TRUE(sim_.SetWriteProtect(disks_[2], true));
  ::setenv("TMPDIR", (sim_.dir() / "no-such-folder").c_str(), 1);
  Station station;
  const int produced = engine::ProductionCount.load();
  station.Start({0, 1});
  if (saved_tmpdir.empty()) {
    ::unsetenv("TMPDIR");
  } else {
    ::setenv("TMPDIR", saved_tmpdir.c_str(), 1);
  }
  EXPECT_EQ(engine::ProductionCount.load() - produced, 0);
  for (int k : {0, 1}) {
    const auto& t = station.texts[static_cast<std::size_t>(k)];
    ASSERT_GE(t.size(), 2u);
    // The stage names the folder it could not use; the worker adds its text.
    EXPECT_EQ(t[t.size() - 2], "临时文件夹无法使用：" + (sim_.dir() / "no-such-folder").string());
    EXPECT_EQ(t.back(), "格式化失败！");
  }
  Station protected_run;
  protected_run.Start({2});
  EXPECT_EQ(protected_run.texts[2].back(), "写保护！无法进行数据写入.");
  EXPECT_EQ(engine::ProductionCount.load() - produced, 0);
  EXPECT_TRUE(format_test::LockIsFree());
}


TEST_F(FaultRun, ADiskUnpluggedDuringTheFinalTestFailsWithItsTextWhileTheOthersAreCounted) {
  config::TheStationConfig().FORMAT_TYPE = 0;
  config::TheStationConfig().MODE = 1;
  const struct {
    const char* phase;   // the disk goes at the first progress text of this phase
    const char* failed;  // the slot's last text
  } cases[] = {{"读回校验", "读回校验失败！"}, {"容量校验", "容量校验失败！"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.phase);
    Station station;
    bool pulled = false;
    station.on_text = [&](int slot, const std::string& text) {
      if (slot == 1 && !pulled && text.rfind(c.phase, 0) == 0) {
        pulled = true;
        sim_.Unplug(disks_[1]);
      }
    };
    const int produced = engine::ProductionCount.load();
    station.Start({0, 1, 2});
    ASSERT_TRUE(pulled);
    EXPECT_EQ(engine::ProductionCount.load() - produced, 2);
    EXPECT_EQ(station.texts[1].back(), c.failed);
    EXPECT_EQ(static_cast<station::RunResult>(station::SlotRunResult[1].load()),
              station::RunResult::kVerifyFailed);
    for (int k : {0, 2}) {
      EXPECT_EQ(station.texts[static_cast<std::size_t>(k)].back(), "校验完成。") << k;
      EXPECT_TRUE(Clean(disks_[static_cast<std::size_t>(k)])) << k;
    }
    EXPECT_TRUE(format_test::LockIsFree());

    engine::ResetDeviceTable();
    disks_[1] = sim_.Plug("--blocks 512 --block-sectors 256");
    std::sort(disks_.begin(), disks_.end());
    ASSERT_EQ(engine::EnumerateDevices(), kSlots);
  }
}

}  // namespace
}  // namespace format
