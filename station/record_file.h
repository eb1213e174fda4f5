// CRecordFile: the production record on disk, one file per month ("KVD40RB-YYYY-MM.csv") in
// the record folder.
//
// Each record goes to the file of the month it is written in (so the month's file begins at its
// first record) with ONE write() on a descriptor opened with O_APPEND, then fdatasync: a crash
// loses at most the record being written. A write that comes up short is cut off again, and a
// record that follows a line left unfinished by an earlier crash starts on a line of its own,
// so earlier records are never damaged. A new file starts with the header line.
//
// Used by the window thread only. A folder that cannot be written does not stop production:
// Append reports the failure, and the first failure after a working write (or after the start)
// asks for a notice.
#pragma once

#include <ctime>
#include <filesystem>
#include <functional>
#include <string>

#include "station/production_record.h"

namespace station {

using RecordClock = std::function<std::time_t()>;

// The calendar time from the system clock.
std::time_t SystemTime();

class CRecordFile {
 public:
  explicit CRecordFile(std::filesystem::path folder, RecordClock clock = SystemTime,
                       RecordColumns columns = RecordColumns::kStation);

  struct AppendOutcome {
    bool written = false;
    bool notify = false;   // a failure the operator has not been told of yet
    int error = 0;         // errno of the failure
    std::filesystem::path file;  // the month's file
  };
  // Stamps the record with the clock's time and appends it to that month's file.
  AppendOutcome Append(ProductionRecord& record);

  // Today's passed and failed runs, read from this month's file (none when it cannot be read).
  DaySummary Today() const;
  // The same hour by hour, with the failures by stage; the file is read once.
  DayFigures TodayByHour() const;

  // The month's file for a moment.
  std::filesystem::path FileFor(std::time_t time) const;
  const std::filesystem::path& folder() const { return folder_; }
  std::time_t Now() const { return clock_(); }

 private:
  std::filesystem::path folder_;
  RecordClock clock_;
  RecordColumns columns_;
  bool failing_ = false;  // the last append failed and the failure has been notified
};

// Beside a month's record file: the starts of the lines a crash cut short (one offset a line),
// which the next append closed; they are no records.
std::filesystem::path CutFileOf(const std::filesystem::path& record_file);

// The record folder a settings file names: FOLDER as given when absolute, else relative to the
// settings file's folder; empty FOLDER is the settings file's folder itself.
std::filesystem::path RecordFolder(const std::filesystem::path& settings_file,
                                   const std::string& folder);

}  // namespace station
