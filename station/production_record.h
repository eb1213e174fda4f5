// ProductionRecord: what one run of a slot gave its disk, as one line of the production record
// (CSV after RFC 4180: UTF-8, a header line, CRLF line ends, fields with commas, quotes or line
// breaks quoted), and the reading of that record back into the day's passed and failed runs.
//
// The CSV functions are pure; RecordAtRunStart and CompleteRecord take the fields from the slot
// model. The file itself is CRecordFile's.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/slot_model.h"
#include "platform/gbk_text.h"

namespace station {

// How a run ended: produced, or the first stage that failed.
enum class RunResult : std::int32_t {
  kUnfinished = 0,  // set at the start of a run; a run that ends normally never keeps it
  kProduced,
  kEraseFailed,
  kScanFailed,
  kFactFailed,
  kFormatFailed,
  kVerifyFailed,  // the final test after the format
};

// Written by worker k before it marks its slot free; read by the window thread once it sees the
// slot's run ended.
inline std::atomic<std::int32_t> SlotRunResult[engine::kSlotCount];

// The record's word for a result: "produced", "erase", "scan", "fact", "format", "verify"
// (the stage that failed), "unfinished".
std::string_view RunResultWord(RunResult result);
// The result a word names (kUnfinished for any other word).
RunResult RunResultOfWord(std::string_view word);

// One record: texts are UTF-8.
struct ProductionRecord {
  std::time_t time = 0;         // when the station saw the run end
  int row = 0;                  // 1 to 16
  std::string disk;             // the name that finds the disk ("sdb", "sim3")
  std::string firmware;         // the firmware identifier
  std::int32_t flash_count = 0;
  std::string capacity;         // capacity class ("128MB")
  std::int32_t block_kb = 0;    // erase-block size in KB
  std::int32_t bad_blocks = 0;
  std::string serial;           // the serial text read after formatting (produced disks only)
  std::int32_t format_type = 0;  // FORMAT_TYPE
  std::int32_t scan_grade = 0;   // SCAN_GRADE
  std::int64_t elapsed = 0;     // seconds
  RunResult result = RunResult::kUnfinished;
  std::string last_text;        // the last text the run sent
  // Kept for a station of a line (the record columns kLine adds):
  std::int64_t start_ms = 0;    // when the window let the run go, ms since the epoch
  std::string station;          // the station's name in the line
  std::string iir_serial;       // the serial the IIR table got (its NUL bytes left out)
};

// The record's columns: a station alone writes the production record's own; a station of a
// line adds the start time, its name and the IIR table's serial, which its database needs.
enum class RecordColumns { kStation, kLine };
// Columns of each kind.
inline constexpr std::size_t kStationColumnCount = 14;
inline constexpr std::size_t kLineColumnCount = 17;
// Columns of the times, as ISO 8601 texts: the end of the run and (kLine) its start.
inline constexpr std::size_t kTimeColumn = 0;
inline constexpr std::size_t kStartColumn = 14;

// What a run of slot k starts with (window thread, when it resumes the worker): the disk's name
// and firmware identifier (none without a device), its geometry as detection left it, and the
// configured FORMAT_TYPE and SCAN_GRADE.
ProductionRecord RecordAtRunStart(int k);
// What the run ended with (window thread, once the slot's worker is done): bad blocks, elapsed
// time, result, the serial text (a produced disk's only: a failed run never read one, and the
// slot still holds the previous disk's) and the run's last text.
void CompleteRecord(ProductionRecord& record, int k, const platform::GbkText& last_text);

// The header line, CRLF included.
std::string RecordHeaderLine(RecordColumns columns = RecordColumns::kStation);
// One record as one CSV line, CRLF included.
std::string RecordLine(const ProductionRecord& record,
                       RecordColumns columns = RecordColumns::kStation);
// A record read back from its CSV fields (either kind of columns; the line's three are then
// empty); no value for too few fields or a field that is no number.
std::optional<ProductionRecord> RecordFromFields(const std::vector<std::string>& fields);
// A field as CSV requires: quoted (with inner quotes doubled) when it holds a comma, a quote,
// CR or LF; else as it stands.
std::string CsvField(std::string_view text);

// Local time as ISO 8601 with the offset: "2026-12-18T10:14:10+08:00".
std::string IsoLocalTime(std::time_t time);
// The same with milliseconds: "2026-12-18T10:14:10.123+08:00".
std::string IsoLocalTimeMs(std::int64_t ms);
// The month's file name for a moment: "KVD40RB-2026-12.csv" (local time).
std::string RecordFileName(std::time_t time);
// The local date "2026-12-18" of a moment.
std::string IsoLocalDate(std::time_t time);

// Splits CSV text into rows of fields (RFC 4180; CRLF or LF ends a row outside quotes; a
// final line without its line end still counts). An unterminated quoted field runs to the end.
std::vector<std::vector<std::string>> ParseCsv(std::string_view text);

// Runs of one day in a record file's text: records whose time starts with `date`
// ("2026-12-18"); "produced" counts as passed, any other result as failed. The header and
// lines that are not records (too few fields) are skipped.
struct DaySummary {
  std::int32_t passed = 0;
  std::int32_t failed = 0;
  friend bool operator==(const DaySummary&, const DaySummary&) = default;
};
DaySummary SummariseDay(std::string_view csv_text, std::string_view date);

// The same day hour by hour (local hours 0 to 23, from the records' time), with the failed runs
// split by the stage that failed; one pass over the text, which is read once.
enum class FailedStage : std::size_t { kErase, kScan, kFact, kFormat, kVerify, kOther };
inline constexpr std::size_t kFailedStageCount = 6;
inline constexpr std::size_t kHoursPerDay = 24;
struct HourFigures {
  std::int32_t produced = 0;
  std::array<std::int32_t, kFailedStageCount> failed{};  // by FailedStage
  std::int32_t Failed() const;
  friend bool operator==(const HourFigures&, const HourFigures&) = default;
};
struct DayFigures {
  DaySummary total;
  std::array<HourFigures, kHoursPerDay> hours{};
  friend bool operator==(const DayFigures&, const DayFigures&) = default;
};
DayFigures SummariseDayByHour(std::string_view csv_text, std::string_view date);

}  // namespace station
