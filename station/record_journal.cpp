#include "station/record_journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "station/production_record.h"

namespace station {
namespace {

namespace fs = std::filesystem;

constexpr char kRecordPrefix[] = "KVD40RB-";
constexpr char kRecordSuffix[] = ".csv";
constexpr char kSentSuffix[] = ".sent";

bool IsRecordFile(const fs::path& p) {
  const std::string name = p.filename().string();
  return name.rfind(kRecordPrefix, 0) == 0 && p.extension() == kRecordSuffix;
}

std::uint64_t SentOffset(const fs::path& record_file) {
  std::ifstream in(CCsvJournal::SentFileOf(record_file));
  std::uint64_t offset = 0;
  if (!(in >> offset)) return 0;
  return offset;
}

std::string ReadFrom(const fs::path& file, std::uint64_t offset) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  in.seekg(static_cast<std::streamoff>(offset));
  return std::string(std::istreambuf_iterator<char>(in), {});
}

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

std::vector<line::CRecordJournal::Entry> CCsvJournal::Unsent(std::size_t limit) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder_, ec)) {
    if (e.is_regular_file(ec) && IsRecordFile(e.path())) files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());  // the month is in the name: oldest first
  std::vector<Entry> out;
  for (const fs::path& file : files) {
    const std::uint64_t offset = SentOffset(file);
    const std::string text = ReadFrom(file, offset);
    bool quoted = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size() && out.size() < limit; ++i) {
      if (text[i] == '"') quoted = !quoted;
      if (quoted || text[i] != '\n') continue;
      const std::vector<std::vector<std::string>> rows =
          ParseCsv(std::string_view(text).substr(start, i + 1 - start));
      start = i + 1;
      if (rows.empty() || rows[0].empty() || rows[0][0] == "time") continue;
      const std::optional<ProductionRecord> r = RecordFromFields(rows[0]);
      if (!r) continue;
      out.push_back({LineRecordOf(*r, rows[0], station_), file.string(), offset + start});
    }
    if (!out.empty()) break;
  }
  return out;
}

bool CCsvJournal::Acknowledge(const Entry& last) {
  const fs::path sent = SentFileOf(last.file);
  const fs::path temp = sent.string() + ".new";
  const std::string text = std::to_string(last.end) + "\n";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return false;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  const bool closed = ::close(fd) == 0;
  if (!written || !closed || ::rename(temp.c_str(), sent.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace station
