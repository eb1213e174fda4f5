/*
 * Holds one descriptor and its pending flag under one mutex, so no thread sees one changed without
 * the other. Taking clears just the flag; the bytes stay readable until a later set or reset.
 */
#include "engine/flash_descriptor.h"

#include <mutex>

namespace engine {
namespace {

struct State {
  std::mutex mutex;
  FlashDescriptorBytes descriptor{};
  bool pending = false;
};

State& TheState() {
  static State state;
  return state;
}

}  // namespace

void SetFlashDescriptorPending(const std::optional<FlashDescriptorBytes>& matched) {
  State& s = TheState();
  std::lock_guard lock(s.mutex);
  s.pending = true;
  // Without a match the flag is still raised, so the next take returns the earlier bytes.
  if (matched) s.descriptor = *matched;
}

bool TakeFlashDescriptor(FlashDescriptorBytes& out) {
  State& s = TheState();
  std::lock_guard lock(s.mutex);
  if (!s.pending) return false;
  out = s.descriptor;
  s.pending = false;
  return true;
}

bool FlashDescriptorPending() {
  State& s = TheState();
  std::lock_guard lock(s.mutex);
  return s.pending;
}

FlashDescriptorBytes FlashDescriptor() {
  State& s = TheState();
  std::lock_guard lock(s.mutex);
  return s.descriptor;
}

void ResetFlashDescriptor() {
  State& s = TheState();
  std::lock_guard lock(s.mutex);
  s.descriptor = {};
  s.pending = false;
}

}  // namespace engine
