/*
 * Holds one pending problem in a mutex-guarded slot, where a new post overwrites one not yet
 * taken, beside a separately locked set of keys already reported. ReportOnce goes through the key
 * set first, so a repeated key reaches neither the debug output nor the slot. Taking a problem
 * empties the slot but leaves its key in the set, which keeps that key silent until ForgetReport
 * removes it.
 */
#include "kestrel/device_problem.h"

#include <mutex>
#include <set>

#include "platform/system.h"

namespace kestrel {
namespace {

struct ProblemSlot {
  std::mutex mutex;
  std::optional<DeviceProblem> problem;
};

ProblemSlot& Slot() {
  static auto* slot = new ProblemSlot;  // posted from worker threads up to the exit
  return *slot;
}

class CReportedKeys {
 public:
  bool Insert(const std::string& key) {
    std::lock_guard lock(mutex_);
    return keys_.insert(key).second;
  }
  void Erase(const std::string& key) {
    std::lock_guard lock(mutex_);
    keys_.erase(key);
  }

 private:
  std::mutex mutex_;
  std::set<std::string> keys_;
};

CReportedKeys& Reported() {
  static auto* reported = new CReportedKeys;  // used by worker threads up to the exit
  return *reported;
}

}  // namespace

void PostDeviceProblem(DeviceProblem problem) {
  ProblemSlot& slot = Slot();
  std::lock_guard lock(slot.mutex);
  slot.problem = std::move(problem);
}

void PostDeviceProblem(const std::string& text) {
  DeviceProblem problem;
  problem.text = text;
  PostDeviceProblem(std::move(problem));
}

std::optional<DeviceProblem> TakeDeviceProblemRecord() {
  ProblemSlot& slot = Slot();
  std::lock_guard lock(slot.mutex);
  std::optional<DeviceProblem> problem = std::move(slot.problem);
  // A moved-from optional still counts as holding a value, so without the reset the next take
  // would return an emptied problem.
  slot.problem.reset();
  return problem;
}

std::optional<std::string> TakeDeviceProblem() {
  std::optional<DeviceProblem> problem = TakeDeviceProblemRecord();
  if (!problem) return std::nullopt;
  return std::move(problem->text);
}

bool ReportOnce(const std::string& key, DeviceProblem problem) {
  if (!Reported().Insert(key)) return false;
  platform::DebugOutput(problem.text);
  PostDeviceProblem(std::move(problem));
  return true;
}

void ForgetReport(const std::string& key) { Reported().Erase(key); }

}  // namespace kestrel
