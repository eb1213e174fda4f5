#include "kestrel/sim/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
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
      // The last holder is letting go: its flock lasts until its deleter has closed it and
      // taken the entry away.
      lock.unlock();
      std::this_thread::yield();
      continue;
    }
    const int fd = ::open(key.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return nullptr;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      outcome = errno == EWOULDBLOCK ? Outcome::kHeldElsewhere : Outcome::kFailed;
      ::close(fd);
      return nullptr;
    }
    std::shared_ptr<CFolderLock> taken(new CFolderLock(fd), [key](CFolderLock* gone) {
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

CFolderLock::~CFolderLock() { ::close(fd_); }

}  // namespace kestrel::sim
