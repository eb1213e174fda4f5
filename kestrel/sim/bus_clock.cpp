#include "kestrel/sim/bus_clock.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <utility>

namespace kestrel::sim {
namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kMaxRateKbs = 100'000'000;
constexpr std::uint32_t kMaxCommandUs = 10'000'000;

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

CBusClock::Clock::time_point CBusClock::Reserve(Clock::time_point ready, std::uint64_t bytes) {
  const auto busy = std::chrono::microseconds(BusMicroseconds(figures_, bytes));
  std::lock_guard lock(mutex_);
  free_at_ = std::max(free_at_, ready) + busy;
  // The host controller interleaves packets: a command without data crosses at once, its
  // packets taking their share from the transfers queued (they end that much later).
  if (bytes == 0) return ready + busy;
  return free_at_;
}

std::shared_ptr<CBusClock> BusFor(const fs::path& root, std::uint32_t number, std::string& error) {
  const auto figures = ReadBusFigures(root, number, error);
  if (!figures) return nullptr;
  if (number == kOwnBus) return std::make_shared<CBusClock>(*figures);
  std::error_code ec;
  const auto key = std::make_pair(fs::weakly_canonical(root, ec).string(), number);
  std::lock_guard lock(SharedMutex());
  for (auto it = Shared().begin(); it != Shared().end();) {
    if (it->second.expired()) it = Shared().erase(it);
    else ++it;
  }
  if (auto it = Shared().find(key); it != Shared().end())
    if (auto bus = it->second.lock()) return bus;
  auto bus = std::make_shared<CBusClock>(*figures);
  Shared()[key] = bus;
  return bus;
}

}  // namespace kestrel::sim
