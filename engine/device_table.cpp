#include "engine/device_table.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/slot_model.h"

namespace engine {
namespace {

struct Pin {
  ::DeviceHandle device = nullptr;
  bool active = false;
};

struct Marks {
  bool offered = false;
  bool ran = false;
  bool left = false;
  bool ended = false;  // the run has ended; the window has not taken its results yet
};

struct Table {
  std::mutex mutex;
  std::atomic<::DeviceHandle> entries[kDeviceTableSize] = {};
  // The identity of each entry's disk (see EntryDisk), and the last identity given.
  std::uint64_t disks[kDeviceTableSize] = {};
  std::uint64_t last_disk = 0;
  std::int32_t count = 0;
  // Pinned devices of running slots; `pinned[k]` mirrors pins[k].device for the lock-free
  // read of DeviceHandle.
  Pin pins[kSlotCount];
  std::atomic<::DeviceHandle> pinned[kSlotCount] = {};
  std::atomic<bool> running[kSlotCount] = {};
  std::vector<std::string> held_elsewhere;
  // What became of each slot entry's disk (see EntryOffered, EntryRan).
  Marks marks[kSlotCount];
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
  const bool listed = ::DiskInit(found, kDeviceTableSize, &count, kFirmwareId) != 0;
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
  if (!listed) return t.count;
  count = std::clamp<std::int32_t>(count, 0, kDeviceTableSize);

  // Disks found again keep their entries (under the handle they had: the new one reaches the
  // same open device and is closed); an entry whose disk was not found is emptied, unless a
  // running slot holds it for its run.
  bool matched[kDeviceTableSize] = {};
  std::vector<::DeviceHandle> left;
  for (int j = 0; j < kDeviceTableSize; ++j) {
    // A running slot's entry belongs to its run's disk even after CloseAllDevices emptied it.
    if (j < kSlotCount && t.pins[j].active && t.entries[j].load() == nullptr) {
      t.entries[j].store(t.pins[j].device);
      t.disks[j] = ++t.last_disk;
    }
    ::DeviceHandle mine = t.entries[j].load();
    if (mine == nullptr) continue;
    bool still_there = false;
    for (int i = 0; i < count && !still_there; ++i) {
      if (matched[i] || found[i] == nullptr || !SameDevice(found[i], mine)) continue;
      matched[i] = true;
      still_there = true;
      CloseOne(found[i]);
      found[i] = nullptr;
    }
    // A disk that has stopped answering is not listed, but it is still plugged: it keeps its
    // entry (and its row its result) until it is pulled.
    if (!still_there && ::KestrelDevicePlugged(mine) != 0) still_there = true;
    if (still_there) {
      if (j < kSlotCount) t.marks[j].left = false;
      continue;
    }
    if (j < kSlotCount && (t.pins[j].active || t.marks[j].ended)) {
      t.marks[j].left = true;
      continue;
    }
    left.push_back(mine);
    t.entries[j].store(nullptr);
    t.disks[j] = 0;
    if (j < kSlotCount) t.marks[j] = Marks{};
  }
  // A free row: no disk and no run.
  auto free_row = [&t](int j) {
    return t.entries[j].load() == nullptr &&
           !(j < kSlotCount && (t.pins[j].active || t.marks[j].ended));
  };
  // Disks that had no row yet take the rows that freed up, in their order.
  for (int j = kSlotCount; j < kDeviceTableSize; ++j) {
    ::DeviceHandle waiting = t.entries[j].load();
    if (waiting == nullptr) continue;
    for (int k = 0; k < kSlotCount; ++k) {
      if (!free_row(k)) continue;
      t.entries[k].store(waiting);
      t.disks[k] = std::exchange(t.disks[j], 0);
      t.marks[k] = Marks{};
      t.entries[j].store(nullptr);
      break;
    }
  }
  // New disks take the lowest free entries in the order the library found them; one device
  // has one entry, however often a listing names it.
  auto in_table = [&t](::DeviceHandle device) {
    for (int j = 0; j < kDeviceTableSize; ++j) {
      if (SameDevice(t.entries[j].load(), device)) return true;
    }
    for (int k = 0; k < kSlotCount; ++k) {
      if (t.pins[k].active && SameDevice(t.pins[k].device, device)) return true;
    }
    return false;
  };
  for (int i = 0; i < count; ++i) {
    if (found[i] == nullptr) continue;
    if (in_table(found[i])) {
      CloseOne(found[i]);
      continue;
    }
    int j = 0;
    while (j < kDeviceTableSize && !free_row(j)) ++j;
    if (j == kDeviceTableSize) {
      CloseOne(found[i]);
      continue;
    }
    ::GetFlashNum(found[i], 0, 0, 0);
    if (j < kSlotCount) t.marks[j] = Marks{};
    t.entries[j].store(found[i]);
    t.disks[j] = ++t.last_disk;
    found[i] = nullptr;
  }
  t.count = 0;
  for (int j = 0; j < kDeviceTableSize; ++j) t.count += t.entries[j].load() != nullptr ? 1 : 0;
  CloseReleased(t, left);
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
  for (std::uint64_t& disk : t.disks) disk = 0;
  t.count = 0;
  for (Marks& m : t.marks) m = Marks{};
  CloseReleased(t, previous);
}

std::vector<std::string> HeldElsewhere() {
  Table& t = TheTable();
  std::lock_guard lock(t.mutex);
  return t.held_elsewhere;
}

namespace {
// Slot k's marks as they stand now (none for k outside the slots).
Marks MarksOf(int k) {
  if (k < 0 || k >= kSlotCount) return {};
  Table& t = TheTable();
  std::lock_guard lock(t.mutex);
  return t.marks[k];
}
}  // namespace

std::uint64_t EntryDisk(int j) {
  if (j < 0 || j >= kDeviceTableSize) return 0;
  Table& t = TheTable();
  std::lock_guard lock(t.mutex);
  return t.disks[j];
}

bool EntryOffered(int k) { return MarksOf(k).offered; }

bool MarkEntryOffered(int k, std::uint64_t disk) {
  if (k < 0 || k >= kSlotCount || disk == 0) return false;
  Table& t = TheTable();
  std::lock_guard lock(t.mutex);
  if (t.disks[k] != disk) return false;
  t.marks[k].offered = true;
  return true;
}

bool EntryRan(int k) { return MarksOf(k).ran; }

bool RunAwaitsWindow(int k) { return MarksOf(k).ended; }

void TakeRunEnd(int k) {
  if (k < 0 || k >= kSlotCount) return;
  Table& t = TheTable();
  std::lock_guard lock(t.mutex);
  t.marks[k].ended = false;
}

bool EntryLeft(int k) { return MarksOf(k).left; }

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
  t.marks[k].ended = false;
  t.marks[k].left = false;
  t.pinned[k].store(pin.device, std::memory_order_release);
  t.running[k].store(true, std::memory_order_release);
}

namespace {
enum class RunEnd { kRan, kNeverRan };
void Unpin(int k, RunEnd end) {
  if (k < 0 || k >= kSlotCount) return;
  Table& t = TheTable();
  std::lock_guard lock(t.mutex);
  Pin& pin = t.pins[k];
  if (!pin.active) return;
  ::DeviceHandle device = pin.device;
  if (end == RunEnd::kRan) {
    if (device != nullptr && t.entries[k].load() == device) t.marks[k].ran = true;
    t.marks[k].ended = true;
  }
  pin = Pin{};
  t.running[k].store(false, std::memory_order_release);
  t.pinned[k].store(nullptr, std::memory_order_release);
  CloseReleased(t, {device});
}
}  // namespace

void EndSlotRun(int k) { Unpin(k, RunEnd::kRan); }
void CancelSlotRun(int k) { Unpin(k, RunEnd::kNeverRan); }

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
  for (std::uint64_t& disk : t.disks) disk = 0;
  for (int k = 0; k < kSlotCount; ++k) {
    if (t.pins[k].active) all.push_back(t.pins[k].device);
    t.pins[k] = Pin{};
    t.running[k].store(false);
    t.pinned[k].store(nullptr);
  }
  t.count = 0;
  t.held_elsewhere.clear();
  for (Marks& m : t.marks) m = Marks{};
  std::sort(all.begin(), all.end());
  all.erase(std::unique(all.begin(), all.end()), all.end());
  for (::DeviceHandle device : all) CloseOne(device);
}

}  // namespace engine
