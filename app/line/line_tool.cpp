/*
 * Carries out one command against the line database and returns the exit status. RunLineTool first
 * checks the command line, dates included, then settles the connection string and only then
 * connects, so a mistyped command never reaches the database. Each command has a function that
 * works on the open connection, writes results to out and problems to err. Find and Export select
 * the same column list, and RecordOfRow turns a row of it into a production record by position.
 */
#include "app/line/line_tool.h"

#include <cstdint>
#include <ctime>
#include <optional>
#include <string_view>

#include "line/line_connection.h"
#include "line/line_schema.h"
#include "line/line_settings.h"
#include "station/production_record.h"

namespace line_tool {
namespace {

constexpr char kUsage[] =
    "usage: qm7140-line [--database CONNINFO] report [--day YYYY-MM-DD]\n"
    "       qm7140-line [--database CONNINFO] find SERIAL\n"
    "       qm7140-line [--database CONNINFO] export --month YYYY-MM\n"
    "       qm7140-line [--database CONNINFO] init [--grant ROLE]\n"
    "CONNINFO holds no password: libpq takes it from ~/.pgpass (or a service file).\n";

// Gives one row per station: its name, then eight counts in the order Report prints them. The
// second count takes each result other than 'produced', and the six after it split that number up,
// the last one catching results not named in the list. The end of the period is exclusive, so a
// run that ends exactly at midnight counts for the new day only.
constexpr char kReportQuery[] =
    "SELECT station,"
    " count(*) FILTER (WHERE result = 'produced'),"
    " count(*) FILTER (WHERE result <> 'produced'),"
    " count(*) FILTER (WHERE result = 'erase'),"
    " count(*) FILTER (WHERE result = 'scan'),"
    " count(*) FILTER (WHERE result = 'fact'),"
    " count(*) FILTER (WHERE result = 'format'),"
    " count(*) FILTER (WHERE result = 'verify'),"
    " count(*) FILTER (WHERE result NOT IN ('produced', 'erase', 'scan', 'fact', 'format',"
    " 'verify'))"
    " FROM run_record"
    " WHERE ended_at >= to_timestamp($1::bigint) AND ended_at < to_timestamp($2::bigint)"
    " GROUP BY station ORDER BY station";

// The columns of a record as the CSV writes them; times as seconds (and milliseconds).
constexpr char kRecordColumns[] =
    "extract(epoch FROM ended_at)::bigint, row_no, disk, firmware, flash_count, capacity,"
    " block_kb, bad_blocks, serial, format_type, scan_grade, elapsed_s, result, last_text,"
    " (extract(epoch FROM started_at) * 1000)::bigint, station, iir_serial";
// Both serial columns are compared without regard to case, so either one finds the disk. Several
// runs with the same serial give several rows, oldest first.
const std::string kFindQuery = std::string("SELECT ") + kRecordColumns +
                               " FROM run_record WHERE upper(iir_serial) = upper($1)"
                               " OR upper(serial) = upper($1)"
                               " ORDER BY ended_at, station, row_no";
const std::string kExportQuery = std::string("SELECT ") + kRecordColumns +
                                 " FROM run_record WHERE ended_at >= to_timestamp($1::bigint)"
                                 " AND ended_at < to_timestamp($2::bigint)"
                                 " ORDER BY ended_at, station, row_no";

// Local midnight of a date and of the day (or month) after it; no value for a text that is no
// such date.
std::optional<std::pair<std::time_t, std::time_t>> Period(std::string_view text, bool month) {
  // For a month, day keeps its 1: it passes the range check and makes the period start on the
  // first.
  int year = 0, mon = 0, day = 1;
  char tail = 0;
  const std::string s(text);
  // tail catches a character after the date: "2026-02-1x" fills four fields instead of three and
  // is refused, as is a text that fills too few.
  const int fields = month ? std::sscanf(s.c_str(), "%4d-%2d%c", &year, &mon, &tail)
                           : std::sscanf(s.c_str(), "%4d-%2d-%2d%c", &year, &mon, &day, &tail);
  if (fields != (month ? 2 : 3) || mon < 1 || mon > 12 || day < 1 || day > 31) return std::nullopt;
  std::tm from{};
  from.tm_year = year - 1900;
  from.tm_mon = mon - 1;
  from.tm_mday = day;
  // -1 lets mktime work out summer time for each end by itself, so a day of 23 or 25 hours still
  // runs from midnight to midnight.
  from.tm_isdst = -1;
  std::tm to = from;
  // The value may leave its range, as mktime carries it over: tm_mon 12 becomes January of the
  // next year, 32 January becomes 1 February.
  if (month) ++to.tm_mon;
  else ++to.tm_mday;
  const std::time_t a = std::mktime(&from), b = std::mktime(&to);
  // mktime has rewritten from by now: 30 February 2026 has turned into 2 March, so its day no
  // longer matches the one given.
  if (!month && from.tm_mday != day) return std::nullopt;  // 2026-02-30 and the like
  return std::make_pair(a, b);
}

station::ProductionRecord RecordOfRow(const line::LineResult& r, std::size_t i) {
  // The column numbers follow the order of kRecordColumns, so a change there needs the same change
  // here. stoll throws on a text that does not start with a number.
  auto number = [&](std::size_t c) { return std::stoll(r.Text(i, c)); };
  station::ProductionRecord p;
  p.time = static_cast<std::time_t>(number(0));
  p.row = static_cast<int>(number(1));
  p.disk = r.Text(i, 2);
  p.firmware = r.Text(i, 3);
  p.flash_count = static_cast<std::int32_t>(number(4));
  p.capacity = r.Text(i, 5);
  p.block_kb = static_cast<std::int32_t>(number(6));
  p.bad_blocks = static_cast<std::int32_t>(number(7));
  p.serial = r.Text(i, 8);
  p.format_type = static_cast<std::int32_t>(number(9));
  p.scan_grade = static_cast<std::int32_t>(number(10));
  p.elapsed = number(11);
  p.result = station::RunResultOfWord(r.Text(i, 12));
  p.last_text = r.Text(i, 13);
  p.start_ms = number(14);
  p.station = r.Text(i, 15);
  p.iir_serial = r.Text(i, 16);
  return p;
}

std::string Yield(long long produced, long long failed) {
  // Without runs the division would be by zero, so a dash is shown. With 97 produced and 3 failed
  // the result is "97.0%".
  if (produced + failed == 0) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f%%", 100.0 * static_cast<double>(produced) /
                                                 static_cast<double>(produced + failed));
  return text;
}

int Report(line::CLineConnection& c, std::time_t from, std::time_t to, const std::string& day,
           std::FILE* out, std::FILE* err) {
  const line::LineResult r = c.Exec(kReportQuery, {std::to_string(from), std::to_string(to)});
  if (!r.ok) {
    std::fprintf(err, "qm7140-line: report: %s\n", r.error.c_str());
    return 1;
  }
  std::fprintf(out, "day %s\n", day.c_str());
  std::fprintf(out, "%-20s %9s %7s %6s %6s %6s %7s %7s %11s %7s\n", "station", "produced",
               "failed", "erase", "scan", "fact", "format", "verify", "unfinished", "yield");
  constexpr std::size_t kFigures = 8;
  // Summed over the stations for the closing row, whose yield comes from the sums and not from the
  // stations' percentages: 90 of 100 and 10 of 20 give 100 of 120, "83.3%", where the mean would
  // be 70%.
  long long total[kFigures] = {};
  auto line = [&](const std::string& name, const long long* v) {
    std::fprintf(out, "%-20s %9lld %7lld %6lld %6lld %6lld %7lld %7lld %11lld %7s\n",
                 name.c_str(), v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7],
                 Yield(v[0], v[1]).c_str());
  };
  for (std::size_t i = 0; i < r.rows.size(); ++i) {
    long long v[kFigures];
    for (std::size_t k = 0; k < kFigures; ++k) {
      // Column 0 is the station's name, so figure k stands in column k + 1.
      v[k] = std::stoll(r.Text(i, k + 1));
      total[k] += v[k];
    }
    line(r.Text(i, 0), v);
  }
  // Also printed when no station has a run on that day: the figures are zeros, the yield is a dash
  // and the status is still 0.
  line("line", total);
  return 0;
}

int Find(line::CLineConnection& c, const std::string& serial, std::FILE* out, std::FILE* err) {
  const line::LineResult r = c.Exec(kFindQuery.c_str(), {serial});
  if (!r.ok) {
    std::fprintf(err, "qm7140-line: find: %s\n", r.error.c_str());
    return 1;
  }
  // Finding nothing is a failure here, so a script can go by the status; report and export return
  // 0 for an empty period.
  if (r.rows.empty()) {
    std::fprintf(err, "qm7140-line: no disk got the serial %s\n", serial.c_str());
    return 1;
  }
  for (std::size_t i = 0; i < r.rows.size(); ++i) {
    const station::ProductionRecord p = RecordOfRow(r, i);
    if (i != 0) std::fputs("\n", out);
    // The search may have matched either serial, but one is printed: iir_serial if it has a value,
    // otherwise serial.
    std::fprintf(out, "serial: %s\nstation: %s\nrow: %d\ntime: %s\nfirmware: %s\n",
                 p.iir_serial.empty() ? p.serial.c_str() : p.iir_serial.c_str(),
                 p.station.c_str(), p.row, station::IsoLocalTime(p.time).c_str(),
                 p.firmware.c_str());
    std::fprintf(out, "capacity: %s\nbad blocks: %d\nresult: %s\n", p.capacity.c_str(),
                 p.bad_blocks, std::string(station::RunResultWord(p.result)).c_str());
  }
  return 0;
}

// Rows fetched at a time by the export: its memory stays the same however long the month.
constexpr char kExportFetch[] = "FETCH 1000 FROM month_export";

int Export(line::CLineConnection& c, std::time_t from, std::time_t to, std::FILE* out,
           std::FILE* err) {
  auto failed = [&](const line::LineResult& r) {
    std::fprintf(err, "qm7140-line: export: %s\n", r.error.c_str());
    // Ends the transaction after an error, in which PostgreSQL would refuse other statements. It
    // is left out when the connection is gone.
    if (c.IsOpen()) c.Exec("ROLLBACK");
    return 1;
  };
  // A cursor in a read-only transaction: one snapshot of the month, read a part at a time.
  if (const line::LineResult r = c.Exec("BEGIN TRANSACTION READ ONLY"); !r.ok) return failed(r);
  // Such a cursor lives only inside its transaction, so BEGIN has to come before it and COMMIT
  // after the last fetch.
  const std::string declare = "DECLARE month_export NO SCROLL CURSOR FOR " + kExportQuery;
  if (const line::LineResult r = c.Exec(declare.c_str(), {std::to_string(from), std::to_string(to)});
      !r.ok)
    return failed(r);
  // Written only once the query has been accepted, so an export refused before this point leaves
  // the output empty.
  std::fputs(station::RecordHeaderLine(station::RecordColumns::kLine).c_str(), out);
  for (;;) {
    // Each fetch goes on where the last one stopped, and an empty one marks the end: 2500 rows
    // take four fetches, of 1000, 1000, 500 and 0 rows.
    const line::LineResult r = c.Exec(kExportFetch);
    // Rows already written stay in the output; only the status 1 and the message tell that the
    // export is incomplete.
    if (!r.ok) return failed(r);
    if (r.rows.empty()) break;
    for (std::size_t i = 0; i < r.rows.size(); ++i) {
      std::fputs(station::RecordLine(RecordOfRow(r, i), station::RecordColumns::kLine).c_str(), out);
    }
  }
  c.Exec("COMMIT");
  return std::fflush(out) == 0 ? 0 : 1;
}

int Init(line::CLineConnection& c, const std::string& role, std::FILE* out, std::FILE* err) {
  if (!line::EnsureSchema(c)) {
    std::fprintf(err, "qm7140-line: init: %s\n", c.error().c_str());
    return 1;
  }
  // The server quotes the name by its own rules, so a role with capitals or a hyphen comes out in
  // double quotes and fits into the grants below.
  const line::LineResult quoted = c.Exec("SELECT quote_ident($1)", {role});
  if (!quoted.ok) {
    std::fprintf(err, "qm7140-line: init: %s\n", quoted.error.c_str());
    return 1;
  }
  std::fprintf(out, "line database ready (schema version %d): %s\n", line::SchemaVersion(c),
               c.Masked().c_str());
  std::fprintf(out, "-- the rights a station's role needs (run as the database's owner):\n");
  // The grants are printed, not executed.
  for (const std::string& grant : line::StationGrants(quoted.Text(0, 0))) {
    std::fprintf(out, "%s\n", grant.c_str());
  }
  return 0;
}

}  // namespace

int RunLineTool(const std::vector<std::string>& args, const std::string& profile_path,
                std::FILE* out, std::FILE* err) {
  std::optional<std::string> database;
  std::size_t at = 0;
  // Looked for only ahead of the command. Without a value after it, "--database" is itself taken
  // as the command and ends in the usage text.
  if (at + 1 < args.size() && args[at] == "--database") {
    database = args[at + 1];
    at += 2;
  }
  auto usage = [err] {
    std::fputs(kUsage, err);
    return 2;
  };
  if (at >= args.size()) return usage();
  const std::string command = args[at++];
  const std::vector<std::string> rest(args.begin() + static_cast<long>(at), args.end());

  std::optional<std::pair<std::time_t, std::time_t>> period;
  std::string day;
  if (command == "report") {
    if (rest.size() == 2 && rest[0] == "--day") day = rest[1];
    else if (rest.empty()) day = station::IsoLocalDate(std::time(nullptr));
    else return usage();
    period = Period(day, false);
    if (!period) return usage();
  } else if (command == "export") {
    if (rest.size() != 2 || rest[0] != "--month") return usage();
    period = Period(rest[1], true);
    if (!period) return usage();
  } else if (command == "find") {
    if (rest.size() != 1) return usage();
    if (rest[0].empty()) {
      std::fputs("qm7140-line: find: give a serial (an empty one would match every disk that got none)\n", err);
      return 2;
    }
  } else if (command == "init") {
    if (!rest.empty() && !(rest.size() == 2 && rest[0] == "--grant")) return usage();
  } else {
    return usage();
  }

  // Tested before the settings are read, so this refusal concerns only a string given on the
  // command line.
  if (database && line::HoldsPassword(*database)) {
    std::fputs("qm7140-line: --database holds a password, which every user of this machine sees"
               " (ps): leave it out and put it in ~/.pgpass (or a service file)\n", err);
    return 2;
  }
  // An empty string after --database still counts as given: the settings are not read for it, and
  // the tool ends with status 2.
  if (!database) database = line::ReadLineSettings(profile_path).database;
  if (database->empty()) {
    std::fprintf(err, "qm7140-line: no line database: give --database or set DATABASE in [%s] of %s\n",
                 line::kSectionLine, profile_path.c_str());
    return 2;
  }
  line::CLineConnection connection(*database);
  if (!line::ConnectToLine(connection)) {
    std::fprintf(err, "qm7140-line: cannot use the line database (%s): %s\n",
                 connection.Masked().c_str(), connection.error().c_str());
    return 1;
  }
  // The checks above have returned for a bad period, so report and export find a value here; the
  // last return is left for init.
  if (command == "report") return Report(connection, period->first, period->second, day, out, err);
  if (command == "export") return Export(connection, period->first, period->second, out, err);
  if (command == "find") return Find(connection, rest[0], out, err);
  return Init(connection, rest.size() == 2 ? rest[1] : "station_role", out, err);
}

}  // namespace line_tool
