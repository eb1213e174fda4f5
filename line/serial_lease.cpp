#include "line/serial_lease.h"

#include <algorithm>
#include <chrono>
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

// How many numbers of `n` from its next one, in the order they are handed out (the current
// lease, then the spare), lie below `mark`.
std::uint64_t Covered(const LeaseNote& n, std::uint64_t mark) {
  std::uint64_t covered = 0;
  for (const LeaseRange& r : {n.current, n.spare}) {
    if (r.left() > 0 && mark > r.next) covered += std::min(mark, r.end) - r.next;
  }
  return covered;
}

// The position `count` numbers after `from` in the order the numbers of `n` are handed out;
// the end of the last lease held when they run out first.
std::uint64_t Advance(const LeaseNote& n, std::uint64_t from, std::uint64_t count) {
  for (const LeaseRange& r : {n.current, n.spare}) {
    if (r.left() == 0 || from >= r.end) continue;
    const std::uint64_t at = std::max(from, r.next);
    if (r.end - at >= count) return at + count;
    count -= r.end - at;
    from = r.end;
  }
  return from;
}

// `n` as the file notes it: every number below `mark` counts as handed out.
LeaseNote NotedFrom(const LeaseNote& n, std::uint64_t mark) {
  LeaseNote noted = n;
  for (LeaseRange* r : {&noted.current, &noted.spare}) {
    if (r->left() > 0) r->next = std::clamp(mark, r->next, r->end);
  }
  return noted;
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
  std::lock_guard keep(keep_mutex_);
  std::lock_guard lock(mutex_);
  if (Covered(note_, noted_) > 0) Write(NotedFrom(note_, note_.current.next));
}

LeaseNote CSerialLease::Note() const {
  std::lock_guard lock(mutex_);
  return note_;
}

bool CSerialLease::Write(const LeaseNote& note) {
  // One entry, replaced atomically: the file holds the old note or the new one, never a mix.
  return config::CProfile(profile_path_).WriteString(kSectionLine, kKeyLeased,
                                                     LeaseNoteText(note)) != 0;
}

bool CSerialLease::ChangePrefix(const std::string& prefix) {
  std::lock_guard keep(keep_mutex_);
  LeaseNote fresh;
  fresh.prefix = prefix;
  {
    std::lock_guard lock(mutex_);
    if (note_.prefix == prefix) return true;
  }
  if (!Write(fresh)) return false;
  std::lock_guard lock(mutex_);
  note_ = fresh;
  noted_ = 0;
  return true;
}

bool CSerialLease::NoteAhead(std::uint64_t covered, bool by_draw) {
  std::lock_guard keep(keep_mutex_);
  std::unique_lock lock(mutex_);
  if (Covered(note_, noted_) > covered) return true;
  const std::uint64_t mark = Advance(note_, noted_, kNotedAhead);
  if (mark <= noted_) return true;  // nothing held past the noted numbers
  const LeaseNote written = NotedFrom(note_, mark);
  // The file is written without mutex_: the numbers already noted are handed out meanwhile.
  lock.unlock();
  if (by_draw) noted_by_draws_.fetch_add(1);
  const bool kept = Write(written);
  lock.lock();
  if (kept) noted_ = mark;
  return kept;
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
  bool unreachable = false;
  std::unique_lock lock(mutex_);
  for (;;) {
    if (note_.prefix != prefix) {
      // The prefix was changed: the leases of the old one are no use for the new one.
      lock.unlock();
      const bool kept = ChangePrefix(prefix);
      lock.lock();
      if (!kept) return Draw::kNotKept;
      continue;
    }
    if (note_.current.left() == 0 && note_.spare.left() > 0) {
      note_.current = note_.spare;
      note_.spare = {};
    }
    if (note_.current.left() > 0) {
      if (Covered(note_, noted_) == 0) {
        // The lease thread fell behind: the next block is noted before any of it is handed
        // out (or the lease thread's note being written is waited for), so a restart goes on
        // after it and never issues one of them again.
        lock.unlock();
        const bool kept = NoteAhead(0, true);
        lock.lock();
        if (!kept) return Draw::kNotKept;
        continue;
      }
      value = static_cast<std::uint32_t>(note_.current.next++);
      if (!ahead_wanted_ && Covered(note_, noted_) <= kNotedAhead / 2 &&
          Advance(note_, noted_, kNotedAhead) > noted_) {
        ahead_wanted_ = true;
        wake_.notify_all();
      }
      WantSpareLocked(prefix, initial);
      return Draw::kIssued;
    }
    if (unreachable) return Draw::kUnreachable;
    // Nothing left: the slot waits for one lease, or for the answer of an attempt another
    // slot is making.
    lock.unlock();
    const std::uint64_t seen = attempts_.load();
    LeaseTake take;
    bool kept = true;
    {
      std::lock_guard connection(connection_mutex_);
      const bool answered = attempts_.load() != seen && last_take_ != LeaseTake::kTaken;
      take = answered ? last_take_ : TakeAndInstall(prefix, initial, kept);
    }
    lock.lock();
    if (take == LeaseTake::kExhausted) return Draw::kExhausted;
    if (!kept) return Draw::kNotKept;
    // A lease taken but handed out by the other slots meanwhile: the slot goes on for another.
    unreachable = take == LeaseTake::kUnreachable;
  }
}

LeaseTake CSerialLease::TakeAndInstall(const std::string& prefix, std::uint32_t initial,
                                       bool& kept) {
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
  std::lock_guard keep(keep_mutex_);
  std::unique_lock lock(mutex_);
  LeaseNote after = note_;
  std::uint64_t mark = noted_;
  if (after.prefix != prefix) {
    // The first lease of this prefix: what is held of another one is given up (a gap in
    // that prefix's numbers; a draw for it would give this lease up in turn).
    after = {};
    after.prefix = prefix;
  }
  if (after.current.left() == 0) {
    after.current = range;
    after.spare = {};
    // Its first block is noted with it.
    mark = Advance(after, range.next, kNotedAhead);
  } else {
    after.spare = range;
  }
  lock.unlock();
  // A note that cannot be kept loses the lease (a gap in the numbers, never a repeat).
  kept = Write(NotedFrom(after, mark));
  lock.lock();
  if (kept) {
    // The numbers handed out meanwhile from the current lease stay handed out.
    if (note_.prefix == after.prefix && note_.current.end == after.current.end)
      after.current.next = note_.current.next;
    note_ = after;
    noted_ = mark;
  }
  return take;
}

void CSerialLease::Loop() {
  // After an attempt that did not reach the database, the next lease is tried again then.
  auto retry_at = std::chrono::steady_clock::time_point::min();
  std::unique_lock lock(mutex_);
  while (!stop_) {
    const bool retrying = std::chrono::steady_clock::now() < retry_at;
    if (ahead_wanted_) {
      // Before the lease: noting is quick, and the draws wait for it sooner.
      ahead_wanted_ = false;
      lock.unlock();
      NoteAhead(kNotedAhead / 2, false);
      lock.lock();
    } else if (wanted_ && !retrying) {
      const auto [prefix, initial] = *wanted_;
      lock.unlock();
      LeaseTake take;
      {
        std::lock_guard connection(connection_mutex_);
        bool kept = true;  // a lease not kept is asked for again by the next draw
        take = TakeAndInstall(prefix, initial, kept);
      }
      lock.lock();
      if (take == LeaseTake::kUnreachable) {
        retry_at = std::chrono::steady_clock::now() + kRetryPeriod;
      } else if (wanted_ && wanted_->first == prefix) {
        wanted_.reset();
      }
    } else if (retrying) {
      wake_.wait_until(lock, retry_at, [this] { return stop_ || ahead_wanted_; });
    } else {
      wake_.wait(lock, [this] { return stop_ || ahead_wanted_ || wanted_.has_value(); });
    }
  }
}

}  // namespace line
