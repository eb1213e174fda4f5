#include "platform/system.h"

#include "platform/own_lock.h"

#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace platform {

std::uint32_t TickCount() {
  using namespace std::chrono;
  auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  return static_cast<std::uint32_t>(ms);
}

std::filesystem::path TempDirectory() {
  const char* dir = std::getenv("TMPDIR");
  if (dir != nullptr && *dir != '\0') return dir;
  return "/tmp";
}

namespace {

constexpr char kPrivateFolderPrefix[] = "qm7140-";
constexpr char kPrivateFolderPattern[] = "qm7140-XXXXXX";
constexpr mode_t kPrivateFolderMode = 0700;
// The lock its maker holds in a private folder for as long as it lives: a folder whose lock
// anyone can take was left by a process that is gone.
constexpr const char* kOwnerLockName = kPrivateFolderOwnerLock;
constexpr char kOwnerLockDraft[] = ".owner.new";

bool IsOurPrivateFolder(const std::filesystem::path& folder) {
  struct stat st {};
  return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & 07777) == kPrivateFolderMode;
}

// The private folders made in this process; each is removed when the process that made it ends
// (never by a forked child, whose exit would take its parent's files).
class PrivateFolders {
 public:
  ~PrivateFolders() {
    std::error_code ec;
    for (const Made& m : made_) {
      if (m.maker != ::getpid()) continue;
      std::filesystem::remove(m.folder / kOwnerLockName, ec);
      // Mostly the folder is empty by now (its files were deleted when done with): then one
      // rmdir removes it, without listing it first.
      if (::rmdir(m.folder.c_str()) != 0) std::filesystem::remove_all(m.folder, ec);
    }
  }

  std::filesystem::path Current(int* error) {
    std::lock_guard lock(mutex_);
    const std::filesystem::path parent = TempDirectory();
    if (!current_.empty() && current_.parent_path() == parent && StillOurs(current_)) return current_;
    std::string pattern = (parent / kPrivateFolderPattern).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      if (error != nullptr) *error = errno;
      current_.clear();
      return {};
    }
    current_ = pattern;
    // The owner lock is taken under a draft name and then renamed: whoever finds the final
    // name finds it held.
    auto owner = std::make_unique<OwnLock>();
    if (owner->Take(current_ / kOwnerLockDraft) == OwnLock::Outcome::kTaken) {
      std::error_code ec;
      std::filesystem::rename(current_ / kOwnerLockDraft, current_ / kOwnerLockName, ec);
    }
    made_.push_back({current_, ::getpid(), std::move(owner)});
    return current_;
  }

 private:
  static bool StillOurs(const std::filesystem::path& folder) { return IsOurPrivateFolder(folder); }

  struct Made {
    std::filesystem::path folder;
    pid_t maker;
    std::unique_ptr<OwnLock> owner;
  };

  std::mutex mutex_;
  std::filesystem::path current_;
  std::vector<Made> made_;
};

}  // namespace

std::filesystem::path PrivateTempDirectory(int* error) {
  static PrivateFolders folders;
  return folders.Current(error);
}

int RemoveLeftPrivateFolders() {
  int removed = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(TempDirectory(), ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(kPrivateFolderPrefix, 0) != 0 ||
        name.size() != std::char_traits<char>::length(kPrivateFolderPattern) ||
        !IsOurPrivateFolder(entry.path())) {
      continue;
    }
    // Only a folder whose maker's lock is there and free: a folder without one is not known
    // to be left over.
    OwnLock owner;
    if (owner.Take(entry.path() / kOwnerLockName, OwnLock::Create::kNo) != OwnLock::Outcome::kTaken) continue;
    std::error_code removal;
    if (std::filesystem::remove_all(entry.path(), removal) != static_cast<std::uintmax_t>(-1) && !removal) {
      ++removed;
    }
  }
  return removed;
}

std::filesystem::path ExecutableDirectory() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::filesystem::current_path(ec);
  return exe.parent_path();
}

void DebugOutput(std::string_view line) {
  static std::mutex mutex;
  std::string text(line);
  text += '\n';
  std::lock_guard lock(mutex);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void IgnoreBrokenPipes() { std::signal(SIGPIPE, SIG_IGN); }
std::string HostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

bool RandomBytes(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace platform
