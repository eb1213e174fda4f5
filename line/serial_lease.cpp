#include "line/serial_lease.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "config/profile.h"
#include "line/line_schema.h"
#include "line/line_settings.h"
#include "line/record_sender.h"

namespace line {
namespace {

// The current row of the prefix, locked until the transaction ends (created when new).
constexpr char kLockCounter[] =
    "INSERT INTO serial_counter (prefix, next_value) VALUES ($1, $2::bigint)"
    " ON CONFLICT (prefix) DO UPDATE SET next_value = serial_counter.next_value"
    " RETURNING next_value";
constexpr char kMoveCounter[] =
    "UPDATE serial_counter SET next_value = $2::bigint WHERE prefix = $1";
constexpr char kNoteLease[] =
    "INSERT INTO serial_lease (prefix, first_value, end_value, station)"
    " VALUES ($1, $2::bigint, $3::bigint, $4)";

bool ParseNumber(const std::string& text, std::uint64_t& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
  if (*end != '\0' || v > kSerialRangeEnd) return false;
  out = v;
  return true;
}

}  // namespace

std::string LeaseNoteText(const LeaseNote& n) {
  return std::to_string(n.current.next) + ',' + std::to_string(n.current.end) + ',' +
         std::to_string(n.spare.next) + ',' + std::to_string(n.spare.end) + ',' + n.prefix;
}

std::optional<LeaseNote> ParseLeaseNote(const std::string& text) {
  LeaseNote n;
  std::uint64_t* fields[] = {&n.current.next, &n.current.end, &n.spare.next, &n.spare.end};
  std::size_t at = 0;
  for (std::uint64_t* field : fields) {
    const std::size_t comma = text.find(',', at);
    if (comma == std::string::npos || !ParseNumber(text.substr(at, comma - at), *field)) {
      return std::nullopt;
    }
    at = comma + 1;
  }
  n.prefix = text.substr(at);
  return n;
}

LeaseTake TakeLease(CLineConnection& c, const std::string& station, const std::string& prefix,
                    std::uint32_t initial, std::uint32_t size, LeaseRange& out) {
  if (!ConnectToLine(c)) return LeaseTake::kUnreachable;
  auto failed = [&c] {
    if (c.IsOpen()) c.Exec("ROLLBACK");
    return LeaseTake::kUnreachable;
  };
  if (!c.Exec("BEGIN").ok) return failed();
  const LineResult row = c.Exec(kLockCounter, {prefix, std::to_string(initial)});
  std::uint64_t first = 0;
  if (!row.ok || !ParseNumber(row.Text(0, 0), first)) return failed();
  if (first >= kSerialRangeEnd) {
    c.Exec("ROLLBACK");
    return LeaseTake::kExhausted;
  }
  const std::uint64_t end = std::min(first + size, kSerialRangeEnd);
  if (!c.Exec(kMoveCounter, {prefix, std::to_string(end)}).ok) return failed();
  if (!c.Exec(kNoteLease, {prefix, std::to_string(first), std::to_string(end), station}).ok)
    return failed();
  if (!c.Exec("COMMIT").ok) return failed();
  out = {first, end};
  return LeaseTake::kTaken;
}

CSerialLease::CSerialLease(std::string conninfo, std::string station, std::uint32_t size,
                           std::string profile_path, CLineStatus& status)
    : station_(std::move(station)),
      size_(size == 0 ? 1 : size),
      profile_path_(std::move(profile_path)),
      status_(status),
      connection_(std::move(conninfo)) {
  const config::CProfile profile(profile_path_);
  if (auto note = ParseLeaseNote(profile.ReadString(kSectionLine, kKeyLeased).bytes())) {
    note_ = *note;
    noted_ = note_.current.next;
  }
  thread_ = std::thread([this] { Loop(); });
}

CSerialLease::~CSerialLease() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
  // Nothing is handed out any more: the numbers noted ahead but not issued are given back to
  // the next start instead of being skipped.
  std::lock_guard lock(mutex_);
  if (noted_ > note_.current.next) KeepLocked(note_, note_.current.next);
}

LeaseNote CSerialLease::Note() const {
  std::lock_guard lock(mutex_);
  return note_;
}

bool CSerialLease::KeepLocked(const LeaseNote& note, std::uint64_t mark) {
  LeaseNote written = note;
  written.current.next = mark;
  // One entry, replaced atomically: the file holds the old note or the new one, never a mix.
  return config::CProfile(profile_path_).WriteString(kSectionLine, kKeyLeased,
                                                     LeaseNoteText(written)) != 0;
}

void CSerialLease::WantSpareLocked(const std::string& prefix, std::uint32_t initial) {
  if (note_.prefix == prefix && note_.spare.left() > 0) return;
  if (note_.prefix == prefix && note_.current.left() > (size_ + 1) / 2) return;
  wanted_.emplace(prefix, initial);
  wake_.notify_all();
}

void CSerialLease::Prepare(const std::string& prefix, std::uint32_t initial) {
  std::lock_guard lock(mutex_);
  WantSpareLocked(prefix, initial);
}

CSerialLease::Draw CSerialLease::Next(const std::string& prefix, std::uint32_t initial,
                                      std::uint32_t& value) {
  bool taken_now = false;
  std::unique_lock lock(mutex_);
  for (;;) {
    if (note_.prefix != prefix) {
      // The prefix was changed: the leases of the old one are no use for the new one.
      LeaseNote fresh;
      fresh.prefix = prefix;
      if (!KeepLocked(fresh, 0)) return Draw::kNotKept;
      note_ = fresh;
      noted_ = 0;
    }
    LeaseNote after = note_;
    std::uint64_t mark = noted_;
    if (after.current.left() == 0 && after.spare.left() > 0) {
      after.current = after.spare;
      after.spare = {};
      mark = after.current.next;
    }
    if (after.current.left() > 0) {
      if (after.current.next >= mark) {
        // The numbers noted so far are handed out: the next block is noted before any of it
        // is, so a restart goes on after it and never issues one of them again.
        mark = std::min(after.current.next + kNotedAhead, after.current.end);
        if (!KeepLocked(after, mark)) return Draw::kNotKept;
      }
      note_ = after;
      noted_ = mark;
      value = static_cast<std::uint32_t>(note_.current.next++);
      WantSpareLocked(prefix, initial);
      return Draw::kIssued;
    }
    if (taken_now) return Draw::kUnreachable;
    // Nothing left: the slot waits for one lease, or for the answer of an attempt another
    // slot is making.
    lock.unlock();
    const std::uint64_t seen = attempts_.load();
    LeaseTake take;
    {
      std::lock_guard connection(connection_mutex_);
      const bool answered = attempts_.load() != seen && last_take_ != LeaseTake::kTaken;
      take = answered ? last_take_ : TakeAndInstall(prefix, initial);
    }
    lock.lock();
    if (take == LeaseTake::kExhausted) return Draw::kExhausted;
    taken_now = true;
  }
}

LeaseTake CSerialLease::TakeAndInstall(const std::string& prefix, std::uint32_t initial) {
  {
    // Enough held already (a lease the other side took meanwhile).
    std::lock_guard lock(mutex_);
    if (note_.prefix == prefix &&
        (note_.spare.left() > 0 || note_.current.left() > (size_ + 1) / 2))
      return LeaseTake::kTaken;
  }
  LeaseRange range;
  const LeaseTake take = TakeLease(connection_, station_, prefix, initial, size_, range);
  attempts_.fetch_add(1);
  last_take_ = take;
  if (take == LeaseTake::kUnreachable) {
    status_.Unreachable(connection_.error());
    return take;
  }
  status_.Reached();
  if (take != LeaseTake::kTaken) return take;
  std::lock_guard lock(mutex_);
  LeaseNote after = note_;
  if (after.prefix != prefix) {
    // The first lease of this prefix: what is held of another one is given up (a gap in
    // that prefix's numbers; a draw for it would give this lease up in turn).
    after = {};
    after.prefix = prefix;
  }
  std::uint64_t mark = noted_;
  if (after.current.left() == 0) {
    after.current = range;
    mark = range.next;
  } else {
    after.spare = range;
  }
  // A note that cannot be kept loses the lease (a gap in the numbers, never a repeat).
  if (KeepLocked(after, mark)) {
    note_ = after;
    noted_ = mark;
  }
  return take;
}

void CSerialLease::Loop() {
  std::unique_lock lock(mutex_);
  while (!stop_) {
    if (!wanted_) {
      wake_.wait(lock, [this] { return stop_ || wanted_.has_value(); });
      continue;
    }
    const auto [prefix, initial] = *wanted_;
    lock.unlock();
    LeaseTake take;
    {
      std::lock_guard connection(connection_mutex_);
      take = TakeAndInstall(prefix, initial);
    }
    lock.lock();
    if (take == LeaseTake::kUnreachable) {
      wake_.wait_for(lock, kRetryPeriod, [this] { return stop_; });
      continue;
    }
    if (wanted_ && wanted_->first == prefix) wanted_.reset();
  }
}

}  // namespace line
