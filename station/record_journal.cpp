/*
 * Turns the month files of the production record into line records, starting where the last
 * acknowledgement stopped. Unsent reads whole lines past that offset and gives each entry the byte
 * where its line ends; Acknowledge stores such an end beside the record file. Until that happens,
 * Unsent returns the same records again. A stored offset counts only while the record file still
 * matches what was noted with it; otherwise reading restarts at byte 0, which relies on the
 * receiver dropping duplicates.
 */
#include "station/record_journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <utility>

#include "platform/system.h"
#include "station/production_record.h"
#include "station/record_file.h"

namespace station {
namespace {

namespace fs = std::filesystem;

constexpr char kRecordPrefix[] = "KVD40RB-";
constexpr char kRecordSuffix[] = ".csv";
constexpr char kSentSuffix[] = ".sent";

// The bytes at the start of a record file its acknowledgement fingerprints.
constexpr std::uint64_t kHeadBytes = 4096;

// FNV-1a, 64 bits.
std::uint64_t Fingerprint(std::string_view bytes) {
  // The result is stored in the acknowledgements, so other constants or another order of steps
  // would make every stored fingerprint mismatch and its file be sent again.
  std::uint64_t h = 14695981039346656037ull;
  for (const char c : bytes) {
    // The cast keeps a byte above 127 from being sign-extended, which would flip the upper bits of
    // the hash where char is signed.
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  return h;
}

// What an acknowledgement says: the offset and, since it names its file, the file's identity
// (device, inode) and the fingerprint of its first bytes up to the offset.
struct SentState {
  std::uint64_t offset = 0;
  // False when the line holds an offset but not all three identity numbers; SentOffsetChecked then
  // has just the line end before the offset to go by.
  bool named = false;
  std::uint64_t device = 0, inode = 0, fingerprint = 0;
  std::string text;  // as read
};

SentState ReadSent(const fs::path& record_file) {
  std::ifstream in(CCsvJournal::SentFileOf(record_file));
  SentState s;
  std::getline(in, s.text);
  std::istringstream words(s.text);
  // A missing or unreadable acknowledgement ends here too: offset 0, so the record file is read
  // from its start.
  if (!(words >> s.offset)) return {};
  s.named = static_cast<bool>(words >> s.device >> s.inode >> s.fingerprint);
  return s;
}

// Returns fewer bytes than asked for when the file ends early, and none when it cannot be opened.
// The full length is allocated first, so callers keep it small (at most kHeadBytes).
std::string ReadRange(const fs::path& file, std::uint64_t offset, std::uint64_t length) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  in.seekg(static_cast<std::streamoff>(offset));
  std::string out(length, '\0');
  in.read(out.data(), static_cast<std::streamsize>(length));
  out.resize(static_cast<std::size_t>(in.gcount()));
  return out;
}

// The starts of the lines a crash cut short, as the record file noted them beside it.
std::set<std::uint64_t> CutLines(const fs::path& record_file) {
  std::ifstream in(CutFileOf(record_file));
  std::set<std::uint64_t> out;
  for (std::uint64_t offset; in >> offset;) out.insert(offset);
  return out;
}

bool IsRecordFile(const fs::path& p) {
  const std::string name = p.filename().string();
  // rfind with position 0 tests the start of the name only. The extension test keeps out the .sent
  // and .cut files that share the prefix.
  return name.rfind(kRecordPrefix, 0) == 0 && p.extension() == kRecordSuffix;
}

std::string ReadFrom(const fs::path& file, std::uint64_t offset) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  in.seekg(static_cast<std::streamoff>(offset));
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Needs the fields that `r` was parsed from. A line with the station's 14 columns has no start
// time, station or IIR serial: the start stays empty, `station` fills in, and the plain serial
// stands for the IIR one.
line::LineRecord LineRecordOf(const ProductionRecord& r, const std::vector<std::string>& fields,
                              const std::string& station) {
  line::LineRecord l;
  l.station = r.station.empty() ? station : r.station;
  l.row = r.row;
  l.started_at = fields.size() >= kLineColumnCount ? fields[kStartColumn] : "";
  l.ended_at = fields[kTimeColumn];
  l.disk = r.disk;
  l.firmware = r.firmware;
  l.flash_count = r.flash_count;
  l.capacity = r.capacity;
  l.block_kb = r.block_kb;
  l.bad_blocks = r.bad_blocks;
  l.serial = r.serial;
  l.iir_serial = fields.size() >= kLineColumnCount ? r.iir_serial : r.serial;
  l.format_type = r.format_type;
  l.scan_grade = r.scan_grade;
  l.elapsed = r.elapsed;
  l.result = std::string(RunResultWord(r.result));
  l.last_text = r.last_text;
  return l;
}

}  // namespace

CCsvJournal::CCsvJournal(fs::path folder, std::string station)
    : folder_(std::move(folder)), station_(std::move(station)) {}

fs::path CCsvJournal::SentFileOf(const fs::path& record_file) {
  fs::path sent = record_file;
  sent.replace_extension(kSentSuffix);
  return sent;
}

// Returns at most `limit` entries, all from one file, so acknowledging the last one covers those
// before it.
std::vector<line::CRecordJournal::Entry> CCsvJournal::Unsent(std::size_t limit) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder_, ec)) {
    if (e.is_regular_file(ec) && IsRecordFile(e.path())) files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());  // the month is in the name: oldest first
  std::vector<Entry> out;
  for (const fs::path& file : files) {
    const std::uint64_t offset = SentOffsetChecked(file);
    const std::set<std::uint64_t> cut = CutLines(file);
    const std::string text = ReadFrom(file, offset);
    bool quoted = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size() && out.size() < limit; ++i) {
      // A doubled quote inside a quoted field flips this twice and leaves it unchanged, so a line
      // break within quotes does not end the record. A last line without its LF is not returned;
      // it waits for a later call.
      if (text[i] == '"') quoted = !quoted;
      if (quoted || text[i] != '\n') continue;
      const std::vector<std::vector<std::string>> rows =
          ParseCsv(std::string_view(text).substr(start, i + 1 - start));
      // Positions in `text` become positions in the file: with offset 500 and a first line of 120
      // bytes, line_start is 500 and the entry's end 620, where the next line starts.
      const std::uint64_t line_start = offset + start;
      start = i + 1;
      if (cut.count(line_start) != 0) {
        platform::DebugOutput("production record: the line at byte " + std::to_string(line_start) +
                              " of " + file.string() + " was cut short by a crash: not sent");
        if (out.empty()) skipped_to_ = {file.string(), offset + start};
        continue;
      }
      // The header and unreadable lines get no entry; the end of the next record after them
      // carries the offset past them.
      if (rows.empty() || rows[0].empty() || rows[0][0] == "time") continue;
      const std::optional<ProductionRecord> r = RecordFromFields(rows[0]);
      if (!r) continue;
      out.push_back({LineRecordOf(*r, rows[0], station_), file.string(), offset + start});
    }
    // Later months wait until this file's records are acknowledged, which keeps the oldest first.
    if (!out.empty()) break;
    if (skipped_to_) {
      // Only set-aside lines: passed over at once.
      Entry past;
      past.file = skipped_to_->first;
      past.end = skipped_to_->second;
      Acknowledge(past);
    }
  }
  return out;
}

// Gives the offset to read from, or 0 when the acknowledgement does not fit the file as it is now.
std::uint64_t CCsvJournal::SentOffsetChecked(const fs::path& file) {
  const SentState sent = ReadSent(file);
  if (sent.offset == 0) return 0;
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return 0;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  std::string what;
  if (sent.offset > size) {
    what = "is shorter than the " + std::to_string(sent.offset) + " bytes sent";
  } else if (sent.named) {
    // An offset of 300 fingerprints 300 bytes, one of 9000 the first 4096. Bytes before the offset
    // do not change when records are appended, so a growing file keeps its fingerprint.
    const std::string head = ReadRange(file, 0, std::min(sent.offset, kHeadBytes));
    if (sent.device != static_cast<std::uint64_t>(st.st_dev) ||
        sent.inode != static_cast<std::uint64_t>(st.st_ino)) {
      what = "is another file than the one sent from (moved, archived or replaced)";
    } else if (Fingerprint(head) != sent.fingerprint) {
      what = "was rewritten since it was sent from";
    }
  } else if (ReadRange(file, sent.offset - 1, 1) != "\n") {
    what = "has no line end at the " + std::to_string(sent.offset) + " bytes sent";
  }
  if (what.empty()) return sent.offset;
  // Sent again from its start: the database's key drops what it has already.
  const std::string finding = file.string() + "|" + sent.text;
  std::lock_guard lock(mutex_);
  // Unsent may meet the same mismatch on every call; keyed by file and acknowledgement text, it is
  // logged and flagged once.
  if (told_.insert(finding).second) {
    platform::DebugOutput("production record: " + file.string() + " " + what +
                          ": its records are sent again from its start");
    finding_ = true;
  }
  return 0;
}

// Searches every month's file from byte 0, so records already sent count too. The comparison is by
// text, hence the equal length: from "0010" to "0020", "0015" matches but "015" does not.
bool CCsvJournal::HoldsSerialBetween(const std::string& first, const std::string& last) const {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder_, ec)) {
    if (!e.is_regular_file(ec) || !IsRecordFile(e.path())) continue;
    for (const std::vector<std::string>& fields : ParseCsv(ReadFrom(e.path(), 0))) {
      if (fields.size() < kLineColumnCount) continue;
      const std::optional<ProductionRecord> r = RecordFromFields(fields);
      if (r && r->iir_serial.size() == first.size() && r->iir_serial >= first &&
          r->iir_serial <= last)
        return true;
    }
  }
  return false;
}

bool CCsvJournal::TakeFinding() {
  std::lock_guard lock(mutex_);
  // Reads and clears the flag under one lock, so a finding is reported to one caller only.
  return std::exchange(finding_, false);
}

bool CCsvJournal::Acknowledge(const Entry& given) {
  Entry last = given;
  // Lines set aside after the last record are passed over with it.
  if (skipped_to_ && skipped_to_->first == last.file && skipped_to_->second > last.end)
    last.end = skipped_to_->second;
  skipped_to_.reset();
  const fs::path sent = SentFileOf(last.file);
  // Written beside the target, so the rename stays on one file system and replaces the old
  // acknowledgement in one step; a reader sees the old text or the new, never half of one.
  const fs::path temp = sent.string() + ".new";
  struct stat st {};
  if (::stat(last.file.c_str(), &st) != 0) return false;
  const std::string head = ReadRange(last.file, 0, std::min(last.end, kHeadBytes));
  // ReadSent parses these numbers in this order: offset, device, inode, fingerprint.
  const std::string text = std::to_string(last.end) + " " + std::to_string(st.st_dev) + " " +
                           std::to_string(st.st_ino) + " " + std::to_string(Fingerprint(head)) +
                           "\n";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return false;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // Closed before the results are tested, so the descriptor is released on the failure path as
  // well.
  const bool closed = ::close(fd) == 0;
  if (!written || !closed || ::rename(temp.c_str(), sent.c_str()) != 0) {
    ::unlink(temp.c_str());
    // The previous acknowledgement is still in place, so the same records come up again.
    return false;
  }
  return true;
}

}  // namespace station
