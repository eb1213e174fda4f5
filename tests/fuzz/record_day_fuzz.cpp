// The production record's reader on any month file: the day's figures never exceed the
// records the file holds and never go negative, and a record the station writes reads back
// as one record of its day, whatever its texts hold.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "station/production_record.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string date = "2026-12-18";
  const station::DaySummary day = station::SummariseDay(text, date);
  const auto rows = station::ParseCsv(text);
  if (day.passed < 0 || day.failed < 0) std::abort();
  if (static_cast<std::size_t>(day.passed) + static_cast<std::size_t>(day.failed) > rows.size())
    std::abort();

  // The input as the texts of one record appended to the file.
  station::ProductionRecord r;
  r.time = 1797580800;  // a moment of 2026-12-18; its local date is asked for below
  r.row = 3;
  r.disk = std::string(text.substr(0, size / 3));
  r.last_text = std::string(text.substr(size / 3));
  r.result = station::RunResult::kProduced;
  const std::string record_date = station::IsoLocalDate(r.time);
  const std::string line = station::RecordLine(r);
  const station::DaySummary alone = station::SummariseDay(line, record_date);
  if (alone.passed != 1 || alone.failed != 0) std::abort();
  if (station::ParseCsv(line).size() != 1) std::abort();
  return 0;
}
