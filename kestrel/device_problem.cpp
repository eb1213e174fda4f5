#include "kestrel/device_problem.h"

#include <mutex>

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

}  // namespace kestrel
