#include "kestrel/sg/sg_system.h"

#include <mutex>

namespace kestrel::sg {

namespace {

// Never destroyed: workers may enumerate up to the process's exit.
std::mutex& SystemMutex() {
  static auto* m = new std::mutex;
  return *m;
}

SgSystem& System() {
  static auto* s = new SgSystem;
  return *s;
}

}  // namespace

SgSystem CurrentSgSystem() {
  std::lock_guard lock(SystemMutex());
  return System();
}

void ReplaceSgSystem(SgSystem system) {
  std::lock_guard lock(SystemMutex());
  System() = std::move(system);
}

}  // namespace kestrel::sg
