#include "kestrel/device_problem.h"

#include <mutex>
#include <set>

#include "platform/system.h"

namespace kestrel {
namespace {

struct ProblemSlot {
  std::mutex mutex;
  std::optional<std::string> text;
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

void PostDeviceProblem(const std::string& text) {
  ProblemSlot& slot = Slot();
  std::lock_guard lock(slot.mutex);
  slot.text = text;
}

std::optional<std::string> TakeDeviceProblem() {
  ProblemSlot& slot = Slot();
  std::lock_guard lock(slot.mutex);
  std::optional<std::string> text = std::move(slot.text);
  slot.text.reset();
  return text;
}

bool ReportOnce(const std::string& key, const std::string& text) {
  if (!Reported().Insert(key)) return false;
  platform::DebugOutput(text);
  PostDeviceProblem(text);
  return true;
}

void ForgetReport(const std::string& key) { Reported().Erase(key); }

}  // namespace kestrel
