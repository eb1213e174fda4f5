// FlashBench: simulated disks for the flash stages, driven through the real kestrel-sim of
// this build, detected and pinned to their slots as the window does before a run; and a
// recorder of the slot messages that may be sent from any number of worker threads.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "config/ecc_limit.h"
#include "config/station_config.h"
#include "engine/detection.h"
#include "engine/sim_disks.h"
#include "engine/device_table.h"
#include "engine/flash_descriptor.h"
#include "engine/slot_messages.h"
#include "engine/slot_model.h"
#include "engine/slot_rows.h"
#include "flash/iir_builder.h"
#include "kestrel/kestrel.h"
#include "platform/system.h"
#include "platform/ui_channel.h"

namespace flash_test {

// "C:B,C:B,..." for blocks [first, end) of chip `chip`.
inline std::string BlockRange(int chip, int first, int end) {
  std::string out;
  for (int b = first; b < end; ++b) {
    if (!out.empty()) out += ',';
    out += std::to_string(chip) + ":" + std::to_string(b);
  }
  return out;
}

// Records slot messages; the thread that constructed it handles them (Pump while workers run).
class MessageLog {
 public:
  MessageLog() { engine::SetSlotChannel(&channel_); }
  ~MessageLog() {
    engine::SetSlotChannel(nullptr);
    channel_.Close();
  }

  std::vector<std::string> Texts(int slot) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& m : messages_)
      if (m.id == engine::WM_SLOT_TEXT && m.slot == slot) out.push_back(m.text.ToUtf8().value_or("<not GBK>"));
    return out;
  }
  std::vector<std::int64_t> Values(int slot, std::uint32_t id) const {
    std::lock_guard lock(mutex_);
    std::vector<std::int64_t> out;
    for (const auto& m : messages_)
      if (m.id == id && m.slot == slot) out.push_back(m.value);
    return out;
  }
  // Runs `hook` on every message as it is handled (on the handling thread).
  void OnMessage(std::function<void(const platform::UiMessage&)> hook) { hook_ = std::move(hook); }
  platform::QueuedUiChannel& channel() { return channel_; }

 private:
  mutable std::mutex mutex_;
  std::vector<platform::UiMessage> messages_;
  std::function<void(const platform::UiMessage&)> hook_;
  platform::QueuedUiChannel channel_{[this](const platform::UiMessage& m) {
    {
      std::lock_guard lock(mutex_);
      messages_.push_back(m);
    }
    if (hook_) hook_(m);
  }};
};

class FlashBench {
 public:
  FlashBench() {
    std::string pattern = (platform::TempDirectory() / "qm-flash-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) dir_ = pattern;
    engine::ResetFlashDescriptor();
    config::TheStationConfig() = config::StationConfig{};
    config::EccLimit.store(config::kStartupEccLimit);
    flash::SerialCounter.store(0);
    flash::CdAreaBlocks.store(0);
    for (auto& busy : engine::SlotBusy) busy.store(0);
  }
  ~FlashBench() {
    for (int k = 0; k < engine::kSlotCount; ++k) {
      engine::EndSlotRun(k);
      engine::SlotRecords[k].ReleaseMap();
    }
    engine::ResetFlashDescriptor();
    config::TheStationConfig() = config::StationConfig{};
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  FlashBench(const FlashBench&) = delete;
  FlashBench& operator=(const FlashBench&) = delete;

  // Plugs a disk with kestrel-sim's plug options; its number, or -1.
  int Plug(const std::string& options = "") { return disks_.Plug(options); }
  bool Unplug(int number) { return disks_.Unplug(number); }
  bool SetWriteProtect(int number, bool on) { return disks_.SetWriteProtect(number, on); }

  // Detects the plugged disks and pins slots 0 .. n - 1 with a fresh bad-block map whose
  // entries are 1 (erased and good, as the erase stage leaves them). The number of slots.
  int Ready() {
    engine::DetectDevices(rows_);
    int n = 0;
    for (; n < engine::kSlotCount && engine::TableEntry(n) != nullptr; ++n) {
      engine::BeginSlotRun(n);
      engine::SlotRecord& r = engine::SlotRecords[n];
      r.AllocateMap();
      for (int i = 0; i < r.FlashCount.load(); ++i)
        for (int b = 0; b < r.BlocksPerFlash.load(); ++b) r.SetMapEntry(i, b, 1);
    }
    return n;
  }

  // A settings file in the test's folder with `text` (VID, PID, LCD_DISK are read from it).
  std::string Profile(const std::string& text) {
    const std::string path = (dir_ / "KVD40RB.INI").string();
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    return path;
  }
  std::string WriteFile(const std::string& name, const std::string& bytes) {
    const std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return path;
  }

  // Raw block `block` of `chip` of slot k's disk (empty when the read fails).
  static std::vector<std::uint8_t> Block(int slot, int block, int chip = 0) {
    std::uint8_t info[KESTREL_DEVICE_INFO_SIZE] = {};
    ::GetDeviceInfo(engine::DeviceHandle(slot), info);
    const std::size_t bytes = std::size_t{info[KESTREL_INFO_BLOCK_SECTORS]} |
                              std::size_t{info[KESTREL_INFO_BLOCK_SECTORS + 1]} << 8;
    std::vector<std::uint8_t> data(bytes * 512);
    if (::ReadBlock(engine::DeviceHandle(slot), block, 1, data.data(), chip) == 0) return {};
    return data;
  }
  static std::vector<std::uint8_t> Hidden(int slot, int sector) {
    std::vector<std::uint8_t> data(512);
    if (::ReadDisk(engine::DeviceHandle(slot), sector, 1, data.data(), KESTREL_AREA_HIDDEN) == 0) return {};
    return data;
  }
  static bool Erased(const std::vector<std::uint8_t>& block) {
    if (block.empty()) return false;
    for (auto b : block)
      if (b != 0xFF) return false;
    return true;
  }

  const std::filesystem::path& dir() const { return dir_; }

 private:
  // Points the device library at a simulator folder of its own before the constructor's body
  // runs, and unplugs everything after the destructor's body.
  engine_test::SimDisks disks_;
  std::filesystem::path dir_;
  engine::SlotRows rows_;
};

}  // namespace flash_test
