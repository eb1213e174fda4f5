/*
 * Keeps a process-wide map from folder path to a weak reference, so that repeated calls for one
 * folder share a single lock object. A call returns the live object, waits out one that is being
 * destroyed, or takes the lock file anew. The map is used only under the registry mutex.
 */
#include "kestrel/sim/folder_lock.h"

#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace kestrel::sim {

namespace {

std::mutex& RegistryMutex() {
  static std::mutex mutex;
  return mutex;
}

std::map<std::string, std::weak_ptr<CFolderLock>>& Registry() {
  static std::map<std::string, std::weak_ptr<CFolderLock>> registry;
  return registry;
}

}  // namespace

std::shared_ptr<CFolderLock> CFolderLock::Take(const std::filesystem::path& folder,
                                               Outcome& outcome) {
  outcome = Outcome::kFailed;
  std::error_code ec;
  // Different spellings of one folder must give the same key, or the process would compete with
  // itself for the lock file.
  const std::string key = std::filesystem::weakly_canonical(folder, ec).string();
  if (ec) return nullptr;
  for (;;) {
    std::unique_lock lock(RegistryMutex());
    auto it = Registry().find(key);
    if (it != Registry().end()) {
      if (auto held = it->second.lock()) {
        outcome = Outcome::kTaken;
        return held;
      }
      // The last holder is letting go: its lock lasts until its deleter has closed it and
      // taken the entry away.
      lock.unlock();
      std::this_thread::yield();
      continue;
    }
    auto fresh = std::make_unique<CFolderLock>();
    const platform::OwnLock::Outcome own = fresh->lock_.Take(std::filesystem::path(key) / kFileName);
    if (own != platform::OwnLock::Outcome::kTaken) {
      outcome = own == platform::OwnLock::Outcome::kHeld ? Outcome::kHeldElsewhere : Outcome::kFailed;
      return nullptr;
    }
    std::shared_ptr<CFolderLock> taken(fresh.release(), [key](CFolderLock* gone) {
      // Deleting comes before erasing: with the entry gone first, another thread could try the
      // lock file while this object still held it.
      delete gone;
      std::lock_guard erase_lock(RegistryMutex());
      if (auto entry = Registry().find(key); entry != Registry().end() && entry->second.expired())
        Registry().erase(entry);
    });
    Registry()[key] = taken;
    outcome = Outcome::kTaken;
    return taken;
  }
}

}  // namespace kestrel::sim
