/*
 * Builds production records, writes and reads them as CSV, and counts a day's results.
 * RecordAtRunStart takes what is known when a run begins, CompleteRecord adds the outcome, and
 * RecordLine turns the record into a row that RecordFromFields can read back from fields split by
 * ParseCsv. SummariseDayByHour scans the raw text by itself and relies on the same column order,
 * result words and quoting. A change to the row format therefore has to be made in the writer and
 * in both readers.
 */
#include "station/production_record.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "config/station_config.h"
#include "engine/capacity_class.h"
#include "engine/device_table.h"

namespace station {
namespace {

// The record's columns, in order.
constexpr const char* kColumns[] = {
    "time",       "row",        "disk",      "firmware",  "flash_count",
    "capacity",   "block_kb",   "bad_blocks", "serial",   "format_type",
    "scan_grade", "elapsed_s",  "result",    "last_text", "start",
    "station",    "iir_serial",
};
// A column added to the names without raising kLineColumnCount stops the build here.
static_assert(sizeof kColumns / sizeof kColumns[0] == kLineColumnCount);
constexpr std::size_t kColumnCount = kStationColumnCount;
// Index of "result" in kColumns, counted from 0; the day's count finds the outcome by it.
constexpr std::size_t kResultColumn = 12;
constexpr char kLineEnd[] = "\r\n";
// The firmware identifier's characters (without its trailing zero bytes).
constexpr std::size_t kFirmwareIdLength = 24;

std::string WithoutTrailingBlanks(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// localtime_r fills the caller's own buffer, so threads do not overwrite each other's result as
// they could with localtime.
std::tm LocalTime(std::time_t time) {
  std::tm tm{};
  localtime_r(&time, &tm);
  return tm;
}

std::size_t ColumnsOf(RecordColumns columns) {
  return columns == RecordColumns::kLine ? kLineColumnCount : kStationColumnCount;
}

// A whole decimal field; no value for anything else.
std::optional<std::int64_t> Number(const std::string& text) {
  // strtoll would read an empty text as 0 and stop at its end, which looks like a valid number.
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it, so an older error would otherwise reject
  // a good field.
  errno = 0;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (*end != '\0' || errno != 0) return std::nullopt;
  return v;
}

// Each field is quoted where needed, so commas and line breaks in a text cannot shift the columns.
std::string Joined(const std::vector<std::string>& fields) {
  std::string line;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i != 0) line += ',';
    line += CsvField(fields[i]);
  }
  return line + kLineEnd;
}

}  // namespace

// Takes the figures of the slot and the settings as they stand at the start, so later changes to
// them do not alter the record. Outcome, serial and bad blocks are left for CompleteRecord.
ProductionRecord RecordAtRunStart(int k) {
  const config::StationConfig& cfg = config::TheStationConfig();
  const engine::SlotRecord& slot = engine::SlotRecords[k];
  ProductionRecord r;
  r.row = k + 1;
  r.start_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
  // Without a device the disk name and the firmware are not filled in.
  if (::DeviceHandle device = engine::DeviceHandle(k); device != nullptr) {
    r.disk = engine::DeviceName(device);
    r.firmware = std::string(engine::kFirmwareId, kFirmwareIdLength);
  }
  r.flash_count = slot.FlashCount.load();
  const std::int32_t type = slot.FlashType.load();
  const std::int32_t block_sectors = slot.BlockSectors.load();
  // Widened before multiplying, as the block total may exceed 32 bits.
  const std::int64_t total = static_cast<std::int64_t>(r.flash_count) * slot.BlocksPerFlash.load();
  const engine::CapacityClassId id = engine::CapacityClass(type, total, block_sectors);
  r.capacity = WithoutTrailingBlanks(engine::CapacityInfoText(id, type, block_sectors).ToUtf8Lossy());
  r.block_kb = block_sectors / 2;
  r.format_type = cfg.FORMAT_TYPE;
  r.scan_grade = cfg.SCAN_GRADE;
  return r;
}

// Call this once the run of slot k has ended and before the next one changes the slot; the record
// must be the one started for the same slot.
void CompleteRecord(ProductionRecord& r, int k, const platform::GbkText& last_text) {
  const engine::SlotRecord& slot = engine::SlotRecords[k];
  r.bad_blocks = slot.BadBlockCount.load();
  r.elapsed = slot.Elapsed.load();
  r.result = static_cast<RunResult>(SlotRunResult[k].load());
  // A run that did not produce leaves the serial as it was, so a failed disk is not recorded under
  // a number.
  if (r.result == RunResult::kProduced) {
    r.serial = WithoutTrailingBlanks(slot.InfoText.ToUtf8Lossy());
  }
  r.last_text = last_text.ToUtf8Lossy();
  std::string serial = slot.IirSerial;
  // Removes zero bytes wherever they stand, so none reach the CSV text.
  std::erase(serial, '\0');
  r.iir_serial = platform::GbkText(serial).ToUtf8Lossy();
}

// These words are stored in the files and compared by RunResultOfWord, StageOf and the day's
// count. Changing one would make existing rows read differently.
std::string_view RunResultWord(RunResult result) {
  switch (result) {
    case RunResult::kProduced: return "produced";
    case RunResult::kEraseFailed: return "erase";
    case RunResult::kScanFailed: return "scan";
    case RunResult::kFactFailed: return "fact";
    case RunResult::kFormatFailed: return "format";
    case RunResult::kVerifyFailed: return "verify";
    case RunResult::kUnfinished: break;
  }
  // Also reached by a value outside the enum, which is possible because CompleteRecord casts a
  // plain number.
  return "unfinished";
}

// Searches through RunResultWord, so both directions share one list of words. An unknown word
// reads as unfinished rather than as an error.
RunResult RunResultOfWord(std::string_view word) {
  for (RunResult result : {RunResult::kProduced, RunResult::kEraseFailed, RunResult::kScanFailed,
                           RunResult::kFactFailed, RunResult::kFormatFailed,
                           RunResult::kVerifyFailed}) {
    if (word == RunResultWord(result)) return result;
  }
  return RunResult::kUnfinished;
}

std::string CsvField(std::string_view text) {
  // Plain text goes out unquoted. Otherwise quotes are doubled and the whole is wrapped: a"b,c
  // becomes "a""b,c".
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

// The station's columns are the leading part of the line's, so one table serves both headers.
std::string RecordHeaderLine(RecordColumns columns) {
  return Joined(std::vector<std::string>(std::begin(kColumns),
                                         std::begin(kColumns) + ColumnsOf(columns)));
}

std::string RecordLine(const ProductionRecord& r, RecordColumns columns) {
  // The order must match kColumns, since the fields carry no names.
  std::vector<std::string> fields = {
      IsoLocalTime(r.time), std::to_string(r.row), r.disk, r.firmware,
      std::to_string(r.flash_count), r.capacity, std::to_string(r.block_kb),
      std::to_string(r.bad_blocks), r.serial, std::to_string(r.format_type),
      std::to_string(r.scan_grade), std::to_string(r.elapsed),
      std::string(RunResultWord(r.result)), r.last_text};
  // Line fields are appended at the end, which keeps the indexes of the shared columns equal in
  // both forms.
  if (columns == RecordColumns::kLine) {
    fields.push_back(IsoLocalTimeMs(r.start_ms));
    fields.push_back(r.station);
    fields.push_back(r.iir_serial);
  }
  return Joined(fields);
}

std::optional<ProductionRecord> RecordFromFields(const std::vector<std::string>& f) {
  // Too few fields mean a damaged or foreign row; additional ones are accepted.
  if (f.size() < kStationColumnCount) return std::nullopt;
  ProductionRecord r;
  const auto row = Number(f[1]), flash_count = Number(f[4]), block_kb = Number(f[6]),
             bad_blocks = Number(f[7]), format_type = Number(f[9]), scan_grade = Number(f[10]),
             elapsed = Number(f[11]);
  // One unreadable number rejects the whole row. This also turns away the header, whose "row" is
  // not a number.
  if (!row || !flash_count || !block_kb || !bad_blocks || !format_type || !scan_grade || !elapsed)
    return std::nullopt;
  r.row = static_cast<int>(*row);
  r.disk = f[2];
  r.firmware = f[3];
  r.flash_count = static_cast<std::int32_t>(*flash_count);
  r.capacity = f[5];
  r.block_kb = static_cast<std::int32_t>(*block_kb);
  r.bad_blocks = static_cast<std::int32_t>(*bad_blocks);
  r.serial = f[8];
  r.format_type = static_cast<std::int32_t>(*format_type);
  r.scan_grade = static_cast<std::int32_t>(*scan_grade);
  r.elapsed = *elapsed;
  r.result = RunResultOfWord(f[12]);
  r.last_text = f[13];
  // Shorter station rows are still valid and leave these two fields at their defaults. The start
  // time in column 14 is not read back.
  if (f.size() >= kLineColumnCount) {
    r.station = f[15];
    r.iir_serial = f[16];
  }
  return r;
}

std::string IsoLocalTime(std::time_t time) {
  const std::tm tm = LocalTime(time);
  const long offset = tm.tm_gmtoff / 60;  // minutes east of UTC
  // The sign is printed separately, so hours and minutes are taken from the magnitude: -210
  // minutes gives "-03:30", where dividing the negative value would put a sign on both parts.
  const long magnitude = offset < 0 ? -offset : offset;
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, offset < 0 ? '-' : '+',
                magnitude / 60, magnitude % 60);
  return text;
}

std::string IsoLocalTimeMs(std::int64_t ms) {
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  const std::string whole = IsoLocalTime(seconds);  // "...T10:14:10+08:00"
  char fraction[8];
  std::snprintf(fraction, sizeof fraction, ".%03d", static_cast<int>(ms % 1000));
  // The first 19 characters run to the seconds, so the fraction lands before the offset: 5 ms
  // gives "T10:14:10.005+08:00".
  return whole.substr(0, 19) + fraction + whole.substr(19);
}

// Gives the form that SummariseDay expects as its date.
std::string IsoLocalDate(std::time_t time) {
  const std::tm tm = LocalTime(time);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  return text;
}

// The name changes with the local month, so records of one month share a file.
std::string RecordFileName(std::time_t time) {
  const std::tm tm = LocalTime(time);
  char text[64];
  std::snprintf(text, sizeof text, "KVD40RB-%04d-%02d.csv", tm.tm_year + 1900, tm.tm_mon + 1);
  return text;
}

// Reads character by character with two states, inside and outside quotes. Rows may differ in
// length; checking the columns is left to RecordFromFields.
std::vector<std::vector<std::string>> ParseCsv(std::string_view text) {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  std::string field;
  bool quoted = false;       // inside a quoted field
  bool row_started = false;  // the current row has at least one character
  auto end_row = [&] {
    // A moved-from string or vector has no promised content, so both are cleared before reuse.
    row.push_back(std::move(field));
    field.clear();
    rows.push_back(std::move(row));
    row.clear();
    row_started = false;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      // Commas and line breaks inside quotes belong to the field.
      if (c != '"') {
        field += c;
      } else if (i + 1 < text.size() && text[i + 1] == '"') {
        // A doubled quote stands for one; the second is skipped so that it does not close the
        // field.
        field += '"';
        ++i;
      } else {
        quoted = false;
      }
      continue;
    }
    switch (c) {
      // Marks the row as started, so a last line holding only "" still counts as a row.
      case '"': quoted = true; row_started = true; break;
      case ',': row.push_back(std::move(field)); field.clear(); row_started = true; break;
      case '\r':
        // CR LF ends one row, not two. An empty line gives a row with a single empty field.
        if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        end_row();
        break;
      case '\n': end_row(); break;
      default: field += c; row_started = true; break;
    }
  }
  // Keeps a last row without a line break, while a text that ends in one gets no extra row.
  if (row_started || !row.empty()) end_row();
  return rows;
}

std::int32_t HourFigures::Failed() const {
  std::int32_t sum = 0;
  for (const std::int32_t n : failed) sum += n;
  return sum;
}

namespace {

FailedStage StageOf(std::string_view word) {
  if (word == RunResultWord(RunResult::kEraseFailed)) return FailedStage::kErase;
  if (word == RunResultWord(RunResult::kScanFailed)) return FailedStage::kScan;
  if (word == RunResultWord(RunResult::kFactFailed)) return FailedStage::kFact;
  if (word == RunResultWord(RunResult::kFormatFailed)) return FailedStage::kFormat;
  if (word == RunResultWord(RunResult::kVerifyFailed)) return FailedStage::kVerify;
  // Covers "unfinished" and unknown words, so every failure is counted under some stage.
  return FailedStage::kOther;
}

// The two digits of the hour after "YYYY-MM-DDT"; -1 when they are not digits of 00 to 23.
int HourOf(std::string_view time, std::size_t at) {
  if (time.size() < at + 2) return -1;
  const char a = time[at], b = time[at + 1];
  if (a < '0' || a > '9' || b < '0' || b > '9') return -1;
  const int hour = (a - '0') * 10 + (b - '0');
  // "23" gives 23, while "24" gives -1 and the row is left out of the hourly figures.
  return hour < static_cast<int>(kHoursPerDay) ? hour : -1;
}

}  // namespace

DaySummary SummariseDay(std::string_view csv_text, std::string_view date) {
  // The hourly count is the only implementation, so the total and the hours cannot follow
  // different rules.
  return SummariseDayByHour(csv_text, date).total;
}

DayFigures SummariseDayByHour(std::string_view csv_text, std::string_view date) {
  // One pass over the text that keeps only the two fields it needs as views (the time and the
  // result never hold quotes), so a month's file is summed without copying its fields.
  DayFigures day;
  std::size_t field = 0;
  // Views into csv_text; nothing is copied, so they are valid only as long as that text.
  std::string_view time, result;
  std::size_t field_start = 0;
  bool quoted = false;
  auto end_field = [&](std::size_t at) {
    const std::string_view raw = csv_text.substr(field_start, at - field_start);
    if (field == kTimeColumn) time = raw;
    if (field == kResultColumn) result = raw;
    ++field;
    // The next field begins after the separator at `at`.
    field_start = at + 1;
  };
  auto end_row = [&] {
    // The size test comes first because it makes time[date.size()] a valid index. The 'T' ensures
    // that the date matched in full, and the header row fails here too.
    const bool today = time.size() > date.size() && time.substr(0, date.size()) == date &&
                       time[date.size()] == 'T';
    // Cut-off rows with fewer than the station's columns are not counted; longer line rows are.
    if (field >= kColumnCount && today) {
      const int hour = HourOf(time, date.size() + 1);
      // A row with an unreadable hour still counts in the total, so the hours may add up to less
      // than the day.
      HourFigures* h = hour >= 0 ? &day.hours[static_cast<std::size_t>(hour)] : nullptr;
      if (result == RunResultWord(RunResult::kProduced)) {
        ++day.total.passed;
        // Whatever is not "produced" counts as failed, unfinished runs included.
        if (h != nullptr) ++h->produced;
      } else {
        ++day.total.failed;
        if (h != nullptr) ++h->failed[static_cast<std::size_t>(StageOf(result))];
      }
    }
    // Clears the views too, so a short row cannot inherit the time or result of the row before.
    field = 0;
    time = result = {};
  };
  for (std::size_t i = 0; i < csv_text.size(); ++i) {
    const char c = csv_text[i];
    if (c == '"') {
      // Only the state matters here, as the separators inside quotes must not split a field.
      quoted = !quoted;  // a doubled quote inside a quoted field toggles twice
    } else if (quoted) {
      continue;
    } else if (c == ',') {
      end_field(i);
    } else if (c == '\n' || c == '\r') {
      end_field(i);
      end_row();
      if (c == '\r' && i + 1 < csv_text.size() && csv_text[i + 1] == '\n') ++i;
      // Set again after a skipped LF; otherwise the next row's time would begin with that LF and
      // miss the date.
      field_start = i + 1;
    }
  }
  // Counts a last row without a line break; field > 0 covers a text that ends right after a comma.
  if (field_start < csv_text.size() || field > 0) {
    end_field(csv_text.size());
    end_row();
  }
  return day;
}

}  // namespace station
