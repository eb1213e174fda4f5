#include "line/serial_lease.h"

#include <algorithm>
#include <utility>
#include <chrono>
#include <cstdio>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <sys/stat.h>

#include "config/profile.h"
#include "line/line_schema.h"
#include "line/line_settings.h"
#include "line/record_sender.h"
#include "platform/system.h"

namespace line {
namespace {

// The current row of the prefix, locked until the transaction ends (created when new).
constexpr char kLockCounter[] =
    "INSERT INTO serial_counter (prefix, next_value) VALUES ($1, $2::bigint)"
    " ON CONFLICT (prefix) DO UPDATE SET next_value = serial_counter.next_value"
    " RETURNING next_value";
constexpr char kMoveCounter[] =
    "UPDATE serial_counter SET next_value = $2::bigint WHERE prefix = $1";
constexpr char kCounterPast[] =
    "INSERT INTO serial_counter (prefix, next_value) VALUES ($1, $2::bigint)"
    " ON CONFLICT (prefix) DO UPDATE"
    " SET next_value = greatest(serial_counter.next_value, excluded.next_value)";
constexpr char kEndOfLeases[] =
    "SELECT coalesce(max(end_value), 0) FROM serial_lease WHERE prefix = $1";
constexpr char kNoteLease[] =
    "INSERT INTO serial_lease (prefix, first_value, end_value, station)"
    " VALUES ($1, $2::bigint, $3::bigint, $4)";

std::string HexOf(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
  return out;
}

std::optional<std::string> FromHex(const std::string& hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    char* end = nullptr;
    const std::string pair = hex.substr(i, 2);
    const unsigned long v = std::strtoul(pair.c_str(), &end, 16);
    if (*end != '\0' || !std::isxdigit(static_cast<unsigned char>(pair[0]))) return std::nullopt;
    out += static_cast<char>(v);
  }
  return out;
}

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
  std::string owner;
  if (!n.database.empty() || !n.station.empty()) {
    owner = '@' + n.database + ',' + HexOf(n.station) + ',';
    if (!n.folder.empty()) owner += 'F' + n.folder + ',';
  }
  return owner + std::to_string(n.current.next) + ',' + std::to_string(n.current.end) + ',' +
         std::to_string(n.spare.next) + ',' + std::to_string(n.spare.end) + ',' + n.prefix;
}

std::optional<LeaseNote> ParseLeaseNote(const std::string& text) {
  LeaseNote n;
  std::size_t at = 0;
  if (!text.empty() && text[0] == '@') {
    const std::size_t database_end = text.find(',', 1);
    if (database_end == std::string::npos) return std::nullopt;
    const std::size_t station_end = text.find(',', database_end + 1);
    if (station_end == std::string::npos) return std::nullopt;
    n.database = text.substr(1, database_end - 1);
    const std::optional<std::string> station =
        FromHex(text.substr(database_end + 1, station_end - database_end - 1));
    if (!station) return std::nullopt;
    n.station = *station;
    at = station_end + 1;
    // No number starts with a letter: an F here is the folder.
    if (at < text.size() && text[at] == 'F') {
      const std::size_t folder_end = text.find(',', at);
      if (folder_end == std::string::npos) return std::nullopt;
      n.folder = text.substr(at + 1, folder_end - at - 1);
      at = folder_end + 1;
    }
  }
  std::uint64_t* fields[] = {&n.current.next, &n.current.end, &n.spare.next, &n.spare.end};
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

namespace {

// The folder that holds the settings file `path` (a bare name: the current folder).
std::string SettingsFolder(const std::string& path) {
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  return folder.empty() ? std::string(".") : folder.string();
}

}  // namespace

std::string FolderIdentity(const std::string& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return {};
  std::string machine;
  for (const char* file : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    std::ifstream in(file);
    if (in >> machine) break;
  }
  // Only hex digits: the note's separators can never appear in it.
  machine.erase(std::remove_if(machine.begin(), machine.end(), [](unsigned char c) { return !std::isxdigit(c); }),
                machine.end());
  char tail[48];
  std::snprintf(tail, sizeof tail, ".%llx.%llx", static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  return machine + tail;
}

namespace {

enum class Attempt { kTaken, kOverlap, kFailed, kExhausted };

// One transaction of TakeLease: from the counter, or from the end of every lease of the
// prefix when that is further on (a counter moved back).
Attempt TryLease(CLineConnection& c, const std::string& station, const std::string& prefix,
                 std::uint32_t initial, std::uint32_t size, LeaseRange& out) {
  if (!c.Exec("BEGIN").ok) return Attempt::kFailed;
  auto failed = [&c](const LineResult& r) {
    if (c.IsOpen()) c.Exec("ROLLBACK");
    return r.KeyRefused() ? Attempt::kOverlap : Attempt::kFailed;
  };
  const LineResult row = c.Exec(kLockCounter, {prefix, std::to_string(initial)});
  std::uint64_t first = 0;
  if (!row.ok || !ParseNumber(row.Text(0, 0), first)) return failed(row);
  const LineResult top = c.Exec(kEndOfLeases, {prefix});
  std::uint64_t end_of_leases = 0;
  if (!top.ok || !ParseNumber(top.Text(0, 0), end_of_leases)) return failed(top);
  if (end_of_leases > first) {
    platform::DebugOutput("line database: the counter of " + prefix + " stood at " +
                          std::to_string(first) + ", behind its leases up to " +
                          std::to_string(end_of_leases) + ": leased from there");
    first = end_of_leases;
  }
  if (first >= kSerialRangeEnd) {
    c.Exec("ROLLBACK");
    return Attempt::kExhausted;
  }
  const std::uint64_t end = std::min(first + size, kSerialRangeEnd);
  if (const LineResult r = c.Exec(kMoveCounter, {prefix, std::to_string(end)}); !r.ok)
    return failed(r);
  if (const LineResult r =
          c.Exec(kNoteLease, {prefix, std::to_string(first), std::to_string(end), station});
      !r.ok)
    return failed(r);
  if (const LineResult r = c.Exec("COMMIT"); !r.ok) return failed(r);
  out = {first, end};
  return Attempt::kTaken;
}

}  // namespace

LeaseTake TakeLease(CLineConnection& c, const std::string& station, const std::string& prefix,
                    std::uint32_t initial, std::uint32_t size, LeaseRange& out) {
  if (!ConnectToLine(c)) return c.refused() ? LeaseTake::kRefused : LeaseTake::kUnreachable;
  // Twice at most: a lease refused for sharing numbers with one written meanwhile without the
  // counter (by hand) is taken again after every lease.
  for (int attempt = 0; attempt < 2; ++attempt) {
    switch (TryLease(c, station, prefix, initial, size, out)) {
      case Attempt::kTaken: return LeaseTake::kTaken;
      case Attempt::kExhausted: return LeaseTake::kExhausted;
      case Attempt::kFailed: return c.refused() ? LeaseTake::kRefused : LeaseTake::kUnreachable;
      case Attempt::kOverlap:
        platform::DebugOutput("line database: a lease of " + prefix +
                              " was refused for sharing numbers with another (" + c.error() +
                              "): taken again after every lease");
        break;
    }
  }
  return LeaseTake::kRefused;  // refused again: the connection says why
}

namespace {
// The first and last serial texts of the numbers of `r` ("QM" + "%08X").
std::pair<std::string, std::string> SerialTexts(const std::string& prefix, const LeaseRange& r) {
  char first[17], last[17];
  std::snprintf(first, sizeof first, "%08llX", static_cast<unsigned long long>(r.next));
  std::snprintf(last, sizeof last, "%08llX", static_cast<unsigned long long>(r.end - 1));
  return {prefix + first, prefix + last};
}

}  // namespace

CSerialLease::CSerialLease(std::string conninfo, std::string station, std::uint32_t size,
                           std::string profile_path, CLineStatus& status,
                           SeenLocally seen_locally)
    : station_(std::move(station)),
      folder_(FolderIdentity(SettingsFolder(profile_path))),
      size_(size == 0 ? 1 : size),
      profile_path_(std::move(profile_path)),
      status_(status),
      connection_(std::move(conninfo)) {
  const config::CProfile profile(profile_path_);
  if (auto note = ParseLeaseNote(profile.ReadString(kSectionLine, kKeyLeased).bytes())) {
    note_ = *note;
    noted_ = note_.current.next;
    database_ = note_.database;
    found_ = note_;
    if (!note_.station.empty() && note_.station != station_) {
      // A folder copied from another station: its numbers are that station's, whether or
      // not the database answers.
      std::lock_guard keep(keep_mutex_);
      std::lock_guard lock(mutex_);
      DistrustLocked("the note names the station " + found_.station);
    } else if (!note_.folder.empty() && note_.folder != folder_) {
      // The folder was copied (here or from another PC) with the station's name kept: the
      // station that wrote the note may go on issuing its numbers.
      std::lock_guard keep(keep_mutex_);
      std::lock_guard lock(mutex_);
      DistrustLocked("it was written in another settings folder (" + found_.folder + ", this one is " + folder_ +
                     "): a copied station");
    } else if (const std::string why = SeenIn(seen_locally); !why.empty()) {
      std::lock_guard keep(keep_mutex_);
      std::lock_guard lock(mutex_);
      DistrustLocked(why);
    } else {
      check_pending_ = note_.current.left() > 0 || note_.spare.left() > 0;
    }
  }
  thread_ = std::thread([this] { Loop(); });
}

std::string CSerialLease::SeenIn(const SeenLocally& seen_locally) const {
  if (!seen_locally) return {};
  for (const LeaseRange& r : {found_.current, found_.spare}) {
    if (r.left() == 0) continue;
    const auto [first, last] = SerialTexts(found_.prefix, r);
    if (seen_locally(first, last)) {
      return "the station's own production record holds serials of " + first + " to " + last +
             " (a settings file restored from a backup)";
    }
  }
  return {};
}

void CSerialLease::DistrustLocked(const std::string& why) {
  LeaseNote fresh;
  fresh.prefix = note_.prefix;
  distrust_ = "the lease note " + LeaseNoteText(found_) + " is not trusted: " + why;
  platform::DebugOutput("serial lease: " + distrust_ + "; a new lease is taken");
  // Written without its numbers: a restart takes a new lease too. Should the file not take
  // it, nothing of the note is handed out here either, and the next start checks it again.
  Write(fresh);
  note_ = fresh;
  noted_ = 0;
  check_pending_ = false;
}

bool CSerialLease::TakeDistrust(std::string& why) {
  std::lock_guard lock(mutex_);
  if (distrust_.empty()) return false;
  why = std::exchange(distrust_, std::string());
  return true;
}

void CSerialLease::SetInstallHook(std::function<void()> hook) {
  std::lock_guard keep(keep_mutex_);
  install_hook_ = std::move(hook);
}

namespace {

constexpr char kLeaseHolds[] =
    "SELECT count(*) FROM serial_lease WHERE prefix = $1 AND station = $2"
    " AND first_value <= $3::bigint AND end_value >= $4::bigint";
constexpr char kEndOfOwnLeases[] =
    "SELECT coalesce(max(end_value), 0) FROM serial_lease WHERE prefix = $1 AND station = $2";
// Records of any station with a serial among the numbers (serials are fixed-width upper-case
// hexadecimal after the prefix, so they sort as their numbers).
constexpr char kRecordsWithin[] =
    "SELECT count(*) FROM run_record WHERE length(iir_serial) = length($1)"
    " AND iir_serial COLLATE \"C\" >= $1 AND iir_serial COLLATE \"C\" <= $2";

}  // namespace

void CSerialLease::CheckNote() {
  LeaseNote found;
  {
    std::lock_guard lock(mutex_);
    if (!check_pending_) return;
    found = found_;
  }
  auto failed = [this] { status_.Failed(connection_, "the check of the lease note"); };
  if (!ConnectToLine(connection_)) return failed();
  const std::string database = DatabaseIdentity(connection_);
  if (database.empty()) return failed();
  connection_database_ = database;
  std::string why;
  if (!found.database.empty() && found.database != database) {
    why = "it names another database (" + found.database + ", this one is " + database + ")";
  }
  std::uint64_t end_of_note = 0;
  for (const LeaseRange& r : {found.current, found.spare}) {
    if (!why.empty() || r.left() == 0) continue;
    end_of_note = std::max(end_of_note, r.end);
    const LineResult held = connection_.Exec(
        kLeaseHolds, {found.prefix, station_, std::to_string(r.next), std::to_string(r.end)});
    const auto [first, last] = SerialTexts(found.prefix, r);
    const LineResult records = connection_.Exec(kRecordsWithin, {first, last});
    if (!held.ok || !records.ok) return failed();
    if (records.Text(0, 0) != "0") {
      why = "the database has records of " + records.Text(0, 0) + " of its serials " + first +
            " to " + last + " (a settings file restored from a backup, or a copied station)";
    } else if (held.Text(0, 0) == "0") {
      // The database does not know the lease (restored from an older backup of its own): it
      // learns it again, unless another lease holds one of its numbers.
      const bool kept = connection_.Exec("BEGIN").ok &&
                        connection_.Exec(kNoteLease, {found.prefix, std::to_string(r.next),
                                                      std::to_string(r.end), station_}).ok &&
                        connection_.Exec(kCounterPast, {found.prefix, std::to_string(r.end)}).ok &&
                        connection_.Exec("COMMIT").ok;
      if (!kept) {
        const bool overlap = connection_.refused();
        if (connection_.IsOpen()) connection_.Exec("ROLLBACK");
        if (!overlap) return failed();
        why = "the database would not note its lease " + first + " to " + last + " again: " +
              connection_.error();
      } else {
        platform::DebugOutput("serial lease: the database did not know the lease " + first +
                              " to " + last + " of the note: noted there again");
      }
    }
  }
  if (why.empty()) {
    const LineResult top = connection_.Exec(kEndOfOwnLeases, {found.prefix, station_});
    std::uint64_t end_of_leases = 0;
    if (!top.ok || !ParseNumber(top.Text(0, 0), end_of_leases)) return failed();
    if (end_of_leases > end_of_note) {
      why = "this station has a later lease, up to " + std::to_string(end_of_leases) +
            " (a settings file restored from a backup)";
    }
  }
  status_.Reached();
  std::lock_guard keep(keep_mutex_);
  std::lock_guard lock(mutex_);
  database_ = database;
  if (!check_pending_) return;
  if (why.empty()) {
    check_pending_ = false;
    return;
  }
  DistrustLocked(why);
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
  LeaseNote owned = note;
  owned.database = database_;
  owned.station = station_;
  owned.folder = folder_;
  return config::CProfile(profile_path_).WriteString(kSectionLine, kKeyLeased,
                                                     LeaseNoteText(owned)) != 0;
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
  std::optional<LeaseTake> failed;  // the last attempt at a lease
  std::unique_lock lock(mutex_);
  for (;;) {
    if (check_pending_ && !check_tried_) {
      // A note found at start: the database is asked first whether to trust it (once; when it
      // does not answer, the note is the guide until it does).
      lock.unlock();
      {
        std::lock_guard connection(connection_mutex_);
        bool tried;
        {
          std::lock_guard again(mutex_);
          tried = check_tried_;
        }
        if (!tried) CheckNote();
      }
      lock.lock();
      check_tried_ = true;
      continue;
    }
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
    if (failed == LeaseTake::kUnreachable) return Draw::kUnreachable;
    if (failed == LeaseTake::kRefused) return Draw::kRefused;
    // Nothing left: the slot waits for one lease, or for the answer of an attempt another
    // slot is making.
    lock.unlock();
    const std::uint64_t seen = attempts_.load();
    LeaseTake take;
    bool kept = true;
    {
      std::lock_guard connection(connection_mutex_);
      const bool answered = attempts_.load() != seen && last_take_ != LeaseTake::kTaken;
      take = answered ? last_take_ : TakeAndInstall(prefix, initial, kept, false);
    }
    lock.lock();
    if (take == LeaseTake::kExhausted) return Draw::kExhausted;
    if (!kept) return Draw::kNotKept;
    // A lease taken but handed out by the other slots meanwhile: the slot goes on for another.
    if (take != LeaseTake::kTaken) failed = take;
  }
}

LeaseTake CSerialLease::TakeAndInstall(const std::string& prefix, std::uint32_t initial,
                                       bool& kept, bool by_lease_thread) {
  {
    // Enough held already (a lease the other side took meanwhile).
    std::lock_guard lock(mutex_);
    if (note_.prefix == prefix &&
        (note_.spare.left() > 0 || note_.current.left() > (size_ + 1) / 2))
      return LeaseTake::kTaken;
  }
  CheckNote();
  LeaseRange range;
  const LeaseTake take = TakeLease(connection_, station_, prefix, initial, size_, range);
  attempts_.fetch_add(1);
  last_take_ = take;
  if (take == LeaseTake::kUnreachable || take == LeaseTake::kRefused) {
    status_.Failed(connection_, "a serial lease of " + prefix);
    return take;
  }
  status_.Reached();
  if (take != LeaseTake::kTaken) return take;
  // The note names the database its leases come from.
  if (connection_database_.empty()) connection_database_ = DatabaseIdentity(connection_);
  std::lock_guard keep(keep_mutex_);
  std::unique_lock lock(mutex_);
  if (!connection_database_.empty()) database_ = connection_database_;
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
  if (install_hook_ && by_lease_thread) install_hook_();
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
    if (check_pending_ && !retrying) {
      // The note found at start, checked as soon as the database answers.
      lock.unlock();
      {
        std::lock_guard connection(connection_mutex_);
        CheckNote();
      }
      lock.lock();
      check_tried_ = true;
      if (check_pending_) retry_at = std::chrono::steady_clock::now() + kRetryPeriod;
    } else if (ahead_wanted_) {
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
        take = TakeAndInstall(prefix, initial, kept, true);
      }
      lock.lock();
      if (take == LeaseTake::kUnreachable || take == LeaseTake::kRefused) {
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
