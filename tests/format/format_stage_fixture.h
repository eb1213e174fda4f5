// The format stage's fixture: one simulator folder, one temporary folder for the library's
// image files, the settings the stage reads, and a handle of the test's own on every disk.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config/station_config.h"
#include "engine/device_table.h"
#include "engine/sim_disks.h"
#include "format/format_fixture.h"
#include "format/format_task.h"
#include "kestrel/kestrel.h"
#include "platform/system.h"

namespace format_test {

class FormatStage : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = config::TheStationConfig();
    std::string pattern = (std::filesystem::temp_directory_path() / "qm-format-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    scratch_ = pattern;
    std::filesystem::create_directory(scratch_ / "tmp");
    saved_tmpdir_ = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    ::setenv("TMPDIR", (scratch_ / "tmp").c_str(), 1);
    config::StationConfig& c = config::TheStationConfig();
    c.FORMAT_TYPE = 0;
    c.AUTORUN = 0;
    c.DISK_TAG = 0;
    c.DISK_NAME = platform::GbkText(std::string("QMDISK"));
    c.ISO_FILE = platform::GbkText(std::string());
  }
  void TearDown() override {
    ::DiskExit(own_.data(), own_count_);
    engine::ResetDeviceTable();
    config::TheStationConfig() = saved_;
    if (saved_tmpdir_.empty()) {
      ::unsetenv("TMPDIR");
    } else {
      ::setenv("TMPDIR", saved_tmpdir_.c_str(), 1);
    }
    std::error_code ec;
    std::filesystem::remove_all(scratch_, ec);
  }

  // Plugs a disk with an information block and makes it the device table's entry.
  int PlugDisk(const std::string& options, const InfoSetup& setup) {
    const int number = sim_.Plug(options);
    EXPECT_GT(number, 0);
    ::DeviceHandle h = OwnHandle(number);
    EXPECT_NE(h, nullptr);
    if (h != nullptr) {
      EXPECT_TRUE(format_test::WriteInfoBlock(h, setup));
    }
    engine::EnumerateDevices();
    return number;
  }
  // A handle of the test's own to disk `number`, which carries `firmware_id` (null: the
  // supported one).
  ::DeviceHandle OwnHandle(int number, const char* firmware_id = nullptr) {
    ::DiskExit(own_.data(), own_count_);
    own_.fill(nullptr);
    own_count_ = 0;
    ::DiskInit(own_.data(), 30, &own_count_, firmware_id);
    const std::string name = engine_test::SimDisks::Name(number);
    for (std::int32_t j = 0; j < own_count_; ++j)
      if (engine::DeviceName(own_[static_cast<std::size_t>(j)]) == name) return own_[static_cast<std::size_t>(j)];
    return nullptr;
  }
  std::int32_t RunStage(Window& window, int slot = 0) {
    std::int32_t result = -1;
    window.RunOnWorker([&] {
      format::CFormatTask task;
      task.SetSettleTime(std::chrono::milliseconds(0));
      result = task.Run(slot);
    });
    return result;
  }
  DiskImage ExportDisk(int number) {
    const auto file = scratch_ / ("disk" + std::to_string(number) + "-" + std::to_string(exports_++) + ".img");
    EXPECT_TRUE(format_test::Export(sim_, number, "disk", file));
    return DiskImage(file);
  }
  std::vector<std::uint8_t> ExportCd(int number) {
    const auto file = scratch_ / ("cd" + std::to_string(number) + ".img");
    EXPECT_TRUE(format_test::Export(sim_, number, "cd", file));
    return format_test::ReadFileBytes(file);
  }
  // A small ISO image made with xorriso; its bytes.
  std::filesystem::path MakeIso(std::size_t payload_bytes) {
    const auto dir = scratch_ / "iso-src";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "AUTORUN.INF") << "[autorun]\r\nopen=setup.exe\r\n";
    std::vector<char> payload(payload_bytes);
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 31 + 7);
    std::ofstream(dir / "DATA.BIN", std::ios::binary).write(payload.data(), static_cast<std::streamsize>(payload.size()));
    const auto iso = scratch_ / "cd.iso";
    int rc = 0;
    const std::string out = format_test::Shell("xorriso -as mkisofs -quiet -V QMCD -o '" + iso.string() +
                                               "' '" + dir.string() + "'", &rc);
    EXPECT_EQ(rc, 0) << out;
    return iso;
  }
  // No file is left in the temporary folder (nor in the station's own folder there).
  bool NoImageFileLeft() const {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(scratch_ / "tmp")) {
      // The private folder's owner lock lives as long as the process.
      if (entry.path().filename() == platform::kPrivateFolderOwnerLock) continue;
      if (!entry.is_directory()) return false;
    }
    return true;
  }

  engine_test::SimDisks sim_;
  std::filesystem::path scratch_;
  std::array<::DeviceHandle, 30> own_{};
  std::int32_t own_count_ = 0;
  config::StationConfig saved_;
  std::string saved_tmpdir_;
  int exports_ = 0;
};

}  // namespace format_test
