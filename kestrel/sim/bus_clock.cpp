#include "kestrel/sim/bus_clock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <utility>

namespace kestrel::sim {
namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kMaxRateKbs = 100'000'000;
constexpr std::uint32_t kMaxCommandUs = 10'000'000;
// The longest a process waits for another that holds a bus's clock file while opening it.
constexpr auto kLockWait = std::chrono::seconds(2);

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

bool ParseU32(std::string_view text, std::uint32_t max, std::uint32_t& out) {
  text = Trim(text);
  if (text.empty() || text.size() > 10) return false;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (v > max) return false;
  out = static_cast<std::uint32_t>(v);
  return true;
}

std::mutex& SharedMutex() {
  static std::mutex m;
  return m;
}
// (folder, bus number) -> the bus its disks share while any of them is open.
std::map<std::pair<std::string, std::uint32_t>, std::weak_ptr<CBusClock>>& Shared() {
  static std::map<std::pair<std::string, std::uint32_t>, std::weak_ptr<CBusClock>> buses;
  return buses;
}

}  // namespace

std::uint64_t BusMicroseconds(const BusFigures& f, std::uint64_t bytes) {
  return f.command_us + (bytes * 1000 + f.rate_kbs - 1) / f.rate_kbs;
}

std::string FormatBusFigures(const BusFigures& f) {
  return "RATE_KBS=" + std::to_string(f.rate_kbs) + "\nCOMMAND_US=" + std::to_string(f.command_us) + "\n";
}

std::optional<BusFigures> ParseBusFigures(std::string_view text, std::string& error) {
  BusFigures f;
  std::istringstream in{std::string(text)};
  std::string line;
  while (std::getline(in, line)) {
    const std::string_view l = Trim(line);
    if (l.empty() || l.front() == '#') continue;
    const auto eq = l.find('=');
    const std::string_view key = eq == std::string_view::npos ? l : Trim(l.substr(0, eq));
    const std::string_view value = eq == std::string_view::npos ? std::string_view() : l.substr(eq + 1);
    bool ok = eq != std::string_view::npos;
    if (ok && key == "RATE_KBS") ok = ParseU32(value, kMaxRateKbs, f.rate_kbs) && f.rate_kbs > 0;
    else if (ok && key == "COMMAND_US") ok = ParseU32(value, kMaxCommandUs, f.command_us);
    else ok = false;
    if (!ok) {
      error = "bad bus line \"" + std::string(l) + "\"";
      return std::nullopt;
    }
  }
  return f;
}

fs::path BusFile(const fs::path& root, std::uint32_t number) {
  return root / ("bus-" + std::to_string(number));
}

bool WriteBusFigures(const fs::path& root, std::uint32_t number, const BusFigures& f, std::string& error) {
  if (number == kOwnBus || number > kMaxBus || f.rate_kbs == 0 || f.rate_kbs > kMaxRateKbs ||
      f.command_us > kMaxCommandUs) {
    error = "bus figures out of range";
    return false;
  }
  const fs::path file = BusFile(root, number);
  const fs::path tmp = file.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << FormatBusFigures(f);
    if (!out.flush()) {
      error = "cannot write " + tmp.string();
      return false;
    }
  }
  std::error_code ec;
  fs::rename(tmp, file, ec);
  if (ec) error = "cannot write " + file.string() + ": " + ec.message();
  return !ec;
}

std::optional<BusFigures> ReadBusFigures(const fs::path& root, std::uint32_t number, std::string& error) {
  if (number == kOwnBus) return BusFigures{};
  std::ifstream in(BusFile(root, number), std::ios::binary);
  if (!in) return BusFigures{};
  std::ostringstream text;
  text << in.rdbuf();
  auto f = ParseBusFigures(text.str(), error);
  if (!f) error = BusFile(root, number).string() + ": " + error;
  return f;
}

fs::path BusClockPath(const fs::path& root, std::uint32_t number) {
  return root / ("bus-" + std::to_string(number) + ".clock");
}

std::string CurrentBootId() {
  static const std::string id = [] {
    std::ifstream in("/proc/sys/kernel/random/boot_id");
    std::string line;
    std::getline(in, line);
    return std::string(Trim(line));
  }();
  return id;
}

CBusClock::CBusClock(const BusFigures& figures) : figures_(figures), free_at_ns_(&own_free_at_ns_) {}

CBusClock::CBusClock(const BusFigures& figures, void* map)
    : figures_(figures), map_(map), free_at_ns_(&static_cast<BusClockFile*>(map)->free_at_ns) {}

CBusClock::~CBusClock() {
  if (map_) ::munmap(map_, sizeof(BusClockFile));
}

std::unique_ptr<CBusClock> CBusClock::OpenShared(const fs::path& file, const BusFigures& figures,
                                                 std::string& error) {
  const auto fail = [&](const char* what) {
    error = std::string("cannot ") + what + " " + file.string() + ": " + std::strerror(errno);
  };
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    fail("open");
    return nullptr;
  }
  // The check and a fresh start happen under a lock of the file (released by the kernel
  // should the process die), so two processes never both start it afresh: one that has
  // mapped the file found it belonging to this boot, and it is not rewritten under it. The
  // lock is held for a few calls only; a process stopped while holding it (a debugger) delays
  // the others' opening by kLockWait at most, after which a sound file is used as it stands
  // and one to be started afresh is refused.
  const auto lock_until = std::chrono::steady_clock::now() + kLockWait;
  bool locked = false;
  while (!(locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0) &&
         (errno == EINTR || errno == EWOULDBLOCK) && std::chrono::steady_clock::now() < lock_until)
    ::usleep(1000);
  const std::string boot = CurrentBootId();
  BusClockFile h{};
  struct stat st{};
  const bool sound = ::fstat(fd, &st) == 0 && st.st_size == sizeof h &&
                     ::pread(fd, &h, sizeof h, 0) == sizeof h &&
                     std::memcmp(h.magic, kBusClockMagic, sizeof h.magic) == 0 &&
                     h.version == kBusClockVersion &&
                     std::string_view(h.boot_id, strnlen(h.boot_id, sizeof h.boot_id)) == boot;
  if (!sound && !locked) {
    error = file.string() + " is being started afresh by another process that holds it";
    ::close(fd);
    return nullptr;
  }
  if (!sound) {
    BusClockFile fresh{};
    std::memcpy(fresh.magic, kBusClockMagic, sizeof fresh.magic);
    fresh.version = kBusClockVersion;
    std::memcpy(fresh.boot_id, boot.data(), std::min(boot.size(), sizeof fresh.boot_id - 1));
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, &fresh, sizeof fresh, 0) != sizeof fresh) {
      fail("write");
      ::close(fd);
      return nullptr;
    }
  }
  void* map = ::mmap(nullptr, sizeof(BusClockFile), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  const int map_errno = errno;
  // Unlocked explicitly: the mapping holds the open file, so closing alone would leave the
  // lock held as long as the mapping lives.
  if (locked) ::flock(fd, LOCK_UN);
  ::close(fd);
  if (map == MAP_FAILED) {
    errno = map_errno;
    fail("map");
    return nullptr;
  }
  return std::unique_ptr<CBusClock>(new CBusClock(figures, map));
}

CBusClock::Clock::time_point CBusClock::Reserve(Clock::time_point ready, std::uint64_t bytes) {
  // The moment is shared with other processes: it only moves forward, each booking by its
  // own bus time from the later of the moment and its readiness.
  static_assert(std::atomic_ref<std::int64_t>::is_always_lock_free, "a process-shared moment needs a lock-free atomic");
  const std::int64_t busy = static_cast<std::int64_t>(BusMicroseconds(figures_, bytes)) * 1000;
  const std::int64_t ready_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(ready.time_since_epoch()).count();
  std::atomic_ref<std::int64_t> free_at(*free_at_ns_);
  std::int64_t now_free = free_at.load(std::memory_order_relaxed);
  std::int64_t booked = 0;
  do booked = std::max(now_free, ready_ns) + busy;
  while (!free_at.compare_exchange_weak(now_free, booked, std::memory_order_acq_rel, std::memory_order_relaxed));
  // The host controller interleaves packets: a command without data crosses at once, its
  // packets taking their share from the transfers queued (they end that much later).
  const std::int64_t crossed = bytes == 0 ? ready_ns + busy : booked;
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(crossed)));
}

std::shared_ptr<CBusClock> BusFor(const fs::path& root, std::uint32_t number, std::string& error) {
  const auto figures = ReadBusFigures(root, number, error);
  if (!figures) return nullptr;
  if (number == kOwnBus) return std::make_shared<CBusClock>(*figures);
  std::error_code ec;
  const auto key = std::make_pair(fs::weakly_canonical(root, ec).string(), number);
  // Within a process the disks of a bus share one object: the figures it read first.
  std::lock_guard lock(SharedMutex());
  for (auto it = Shared().begin(); it != Shared().end();) {
    if (it->second.expired()) it = Shared().erase(it);
    else ++it;
  }
  if (auto it = Shared().find(key); it != Shared().end())
    if (auto bus = it->second.lock()) return bus;
  std::shared_ptr<CBusClock> bus = CBusClock::OpenShared(BusClockPath(root, number), *figures, error);
  if (bus) Shared()[key] = bus;
  return bus;
}

}  // namespace kestrel::sim
