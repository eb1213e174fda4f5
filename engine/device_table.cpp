#include "engine/device_table.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string_view>
#include <vector>

#include "engine/slot_model.h"

namespace engine {
namespace {

struct Pin {
  ::DeviceHandle device = nullptr;
  bool active = false;
};

struct Table {
  std::mutex mutex;
  std::atomic<::DeviceHandle> entries[kDeviceTableSize] = {};
  std::int32_t count = 0;
  // Pinned devices of running slots; `pinned[k]` mirrors pins[k].device for the lock-free
  // read of DeviceHandle.
  Pin pins[kSlotCount];
  std::atomic<::DeviceHandle> pinned[kSlotCount] = {};
  std::atomic<bool> running[kSlotCount] = {};
  std::vector<std::string> held_elsewhere;
};

Table& TheTable() {
  static Table table;
  return table;
}

bool InTable(const Table& t, ::DeviceHandle device) {
  for (int j = 0; j < kDeviceTableSize; ++j) {
    if (t.entries[j].load() == device) return true;
  }
  return false;
}

bool HeldByRun(const Table& t, ::DeviceHandle device) {
  for (int k = 0; k < kSlotCount; ++k) {
    if (t.pins[k].active && t.pins[k].device == device) return true;
  }
  return false;
}

void CloseOne(::DeviceHandle device) {
  if (device == nullptr) return;
  ::DeviceHandle one[1] = {device};
  ::DiskExit(one, 1);
}

// Closes the devices that left the table and that no run holds. Lock held.
void CloseReleased(Table& t, const std::vector<::DeviceHandle>& left) {
  for (::DeviceHandle device : left) {
    if (device != nullptr && !InTable(t, device) && !HeldByRun(t, device)) CloseOne(device);
  }
}

}  // namespace

std::int32_t EnumerateDevices() {
  ::DeviceHandle found[kDeviceTableSize] = {};
  std::int32_t count = 0;
  ::DiskInit(found, kDeviceTableSize, &count, kFirmwareId);
  std::vector<std::string> held;
  if (const std::int32_t n = ::KestrelHeldDevices(nullptr, 0); n > 0) {
    std::string names(static_cast<std::size_t>(n) * 256, '\0');
    ::KestrelHeldDevices(names.data(), static_cast<std::int32_t>(names.size()));
    std::string_view rest(names.c_str());
    for (std::size_t end; (end = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(end + 1))
      held.emplace_back(rest.substr(0, end));
  }
  Table& t = TheTable();
  std::lock_guard lock(t.mutex);
  t.held_elsewhere = std::move(held);
  if (count < 1) return 0;
  count = std::min(count, kDeviceTableSize);

  std::vector<::DeviceHandle> previous;
  for (int j = 0; j < kDeviceTableSize; ++j) previous.push_back(t.entries[j].exchange(nullptr));
  t.count = 0;
  for (int i = 0; i < count; ++i) {
    if (found[i] == nullptr) continue;
    ::GetFlashNum(found[i], 0, 0, 0);
    t.entries[t.count++].store(found[i]);
    found[i] = nullptr;
  }
  // Devices of the earlier table are closed here unless a running slot holds them; a disk
  // found again is open under its new handle.
  CloseReleased(t, previous);
  return t.count;
}

::DeviceHandle DeviceHandle(int k) {
  if (k < 0 || k >= kDeviceTableSize) return nullptr;
  Table& t = TheTable();
  if (k < kSlotCount && t.running[k].load(std::memory_order_acquire)) {
    return t.pinned[k].load(std::memory_order_acquire);
  }
  return t.entries[k].load(std::memory_order_acquire);
}

void CloseAllDevices() {
  Table& t = TheTable();
  std::lock_guard lock(t.mutex);
  std::vector<::DeviceHandle> previous;
  for (int j = 0; j < kDeviceTableSize; ++j) previous.push_back(t.entries[j].exchange(nullptr));
  t.count = 0;
  CloseReleased(t, previous);
}

std::vector<std::string> HeldElsewhere() {
  Table& t = TheTable();
  std::lock_guard lock(t.mutex);
  return t.held_elsewhere;
}

std::int32_t DeviceCount() {
  Table& t = TheTable();
  std::lock_guard lock(t.mutex);
  return t.count;
}

::DeviceHandle TableEntry(int j) {
  if (j < 0 || j >= kDeviceTableSize) return nullptr;
  return TheTable().entries[j].load(std::memory_order_acquire);
}

void BeginSlotRun(int k) {
  if (k < 0 || k >= kSlotCount) return;
  Table& t = TheTable();
  std::lock_guard lock(t.mutex);
  Pin& pin = t.pins[k];
  pin.device = t.entries[k].load();
  pin.active = true;
  t.pinned[k].store(pin.device, std::memory_order_release);
  t.running[k].store(true, std::memory_order_release);
}

void EndSlotRun(int k) {
  if (k < 0 || k >= kSlotCount) return;
  Table& t = TheTable();
  std::lock_guard lock(t.mutex);
  Pin& pin = t.pins[k];
  if (!pin.active) return;
  ::DeviceHandle device = pin.device;
  pin = Pin{};
  t.running[k].store(false, std::memory_order_release);
  t.pinned[k].store(nullptr, std::memory_order_release);
  CloseReleased(t, {device});
}

bool HeldByOtherRun(::DeviceHandle device, int except_slot) {
  if (device == nullptr) return false;
  Table& t = TheTable();
  std::lock_guard lock(t.mutex);
  for (int k = 0; k < kSlotCount; ++k) {
    if (k == except_slot || !t.pins[k].active) continue;
    if (SameDevice(t.pins[k].device, device)) return true;
  }
  return false;
}

bool SameDevice(::DeviceHandle a, ::DeviceHandle b) { return ::KestrelSameDevice(a, b) != 0; }

namespace {
std::string DeviceText(::DeviceHandle device, std::int32_t (*get)(::DeviceHandle, char*, std::int32_t)) {
  if (device == nullptr) return {};
  char text[256] = {};
  if (get(device, text, static_cast<std::int32_t>(sizeof text)) == 0) return {};
  text[sizeof text - 1] = '\0';
  return text;
}
}  // namespace

std::string DeviceName(::DeviceHandle device) { return DeviceText(device, ::KestrelDeviceName); }
std::string DeviceNode(::DeviceHandle device) { return DeviceText(device, ::KestrelDeviceNode); }

void ResetDeviceTable() {
  Table& t = TheTable();
  std::lock_guard lock(t.mutex);
  std::vector<::DeviceHandle> all;
  for (int j = 0; j < kDeviceTableSize; ++j) all.push_back(t.entries[j].exchange(nullptr));
  for (int k = 0; k < kSlotCount; ++k) {
    if (t.pins[k].active) all.push_back(t.pins[k].device);
    t.pins[k] = Pin{};
    t.running[k].store(false);
    t.pinned[k].store(nullptr);
  }
  t.count = 0;
  t.held_elsewhere.clear();
  std::sort(all.begin(), all.end());
  all.erase(std::unique(all.begin(), all.end()), all.end());
  for (::DeviceHandle device : all) CloseOne(device);
}

}  // namespace engine
