#include "kestrel/sg/sg_system.h"

#include <mutex>

namespace kestrel::sg {

namespace {

std::mutex& SystemMutex() {
  static std::mutex m;
  return m;
}

SgSystem& System() {
  static SgSystem s;
  return s;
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
