#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "platform/system.h"
#include "station/csv_oracle.h"
#include "station/production_record.h"
#include "station/record_file.h"

namespace station {
namespace {

namespace fs = std::filesystem;
using station_test::PythonCsvRows;
using station_test::Local;
using station_test::PythonIsoTime;

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (platform::TempDirectory() / "qm-record-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) dir_ = pattern;
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  const fs::path& path() const { return dir_; }

 private:
  fs::path dir_;
};

std::string ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

ProductionRecord Sample(int row, RunResult result, std::string last_text) {
  ProductionRecord r;
  r.row = row;
  r.disk = "sim" + std::to_string(row);
  r.firmware = "QM7140SECRAUTO  RuzUD202";
  r.flash_count = 2;
  r.capacity = "256MB";
  r.block_kb = 16;
  r.bad_blocks = 7;
  r.serial = result == RunResult::kProduced ? "SN0001" : "";
  r.format_type = 3;
  r.scan_grade = 1;
  r.elapsed = 95;
  r.result = result;
  r.last_text = std::move(last_text);
  return r;
}

// Texts that CSV must quote, and some it need not, each read back by Python as it was written.
TEST(ProductionRecordCsv, TextsWithCommasQuotesAndLineBreaksReadBackUnchanged) {
  const std::vector<std::string> texts = {
      "",
      "全面擦除成功",
      "a,b",
      "say \"hi\"",
      "\"",
      "two\nlines",
      "cr\rhere",
      "crlf\r\nend",
      ",\",\r\n",
      "  blanks kept  ",
  };
  TempFolder folder;
  const fs::path file = folder.path() / "texts.csv";
  std::string content = RecordHeaderLine();
  for (std::size_t i = 0; i < texts.size(); ++i) {
    ProductionRecord r = Sample(static_cast<int>(i + 1), RunResult::kProduced, texts[i]);
    r.serial = texts[i];
    r.disk = texts[texts.size() - 1 - i];
    content += RecordLine(r);
  }
  std::ofstream(file, std::ios::binary) << content;

  const auto rows = PythonCsvRows(file);
  ASSERT_TRUE(rows.has_value()) << content;
  ASSERT_EQ(rows->size(), texts.size() + 1);
  EXPECT_EQ((*rows)[0], (std::vector<std::string>{"time", "row", "disk", "firmware", "flash_count",
                                                  "capacity", "block_kb", "bad_blocks", "serial",
                                                  "format_type", "scan_grade", "elapsed_s",
                                                  "result", "last_text"}));
  for (std::size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(i);
    const std::vector<std::string>& row = (*rows)[i + 1];
    ASSERT_EQ(row.size(), 14u);
    EXPECT_EQ(row[13], texts[i]);
    EXPECT_EQ(row[8], texts[i]);
    EXPECT_EQ(row[2], texts[texts.size() - 1 - i]);
  }
  // The station's own reader agrees with Python on the same text.
  EXPECT_EQ(ParseCsv(content), *rows);
}

TEST(ProductionRecordCsv, FieldsAreQuotedOnlyWhenCsvRequiresIt) {
  struct Case {
    const char* text;
    const char* field;
  } cases[] = {
      {"plain", "plain"},   {"", ""},           {"a,b", "\"a,b\""},
      {"x\"y", "\"x\"\"y\""}, {"l\nm", "\"l\nm\""}, {"c\r", "\"c\r\""},
      {"中文", "中文"},
  };
  for (const Case& c : cases) EXPECT_EQ(CsvField(c.text), c.field) << c.text;
}

TEST(ProductionRecordCsv, TheTimeIsLocalIso8601WithItsOffset) {
  for (const std::time_t t : {Local(2026, 1, 31, 23, 59, 59), Local(2026, 7, 4, 0, 0, 0),
                              Local(2027, 12, 1, 12, 30, 5)}) {
    const std::string text = IsoLocalTime(t);
    EXPECT_EQ(PythonIsoTime(text), t) << text;
    EXPECT_EQ(text.substr(0, 10), IsoLocalDate(t));
  }
  EXPECT_EQ(RecordFileName(Local(2026, 3, 9, 8, 0, 0)), "KVD40RB-2026-03.csv");
}

TEST(ProductionRecordDay, CountsTheDaysProducedAndFailedRunsOnly) {
  const std::time_t today = Local(2026, 12, 18, 9, 0, 0);
  const std::time_t yesterday = Local(2026, 12, 17, 23, 59, 59);
  auto at = [](ProductionRecord r, std::time_t time) {
    r.time = time;
    return RecordLine(r);
  };
  std::string text = RecordHeaderLine();
  text += at(Sample(1, RunResult::kProduced, "ok"), today);
  // A last text that holds a line break and then what looks like a whole record must not count
  // as one.
  const std::string lookalike = IsoLocalTime(today) + ",1,d,f,1,c,2,0,s,0,0,9,produced,t";
  text += at(Sample(2, RunResult::kScanFailed, "x\n" + lookalike), today);
  // Quotes, doubled quotes, commas and line breaks inside a field.
  text += at(Sample(3, RunResult::kEraseFailed, "w \"q\", \"\"\n,produced\r\n\""), today);
  text += at(Sample(4, RunResult::kProduced, "y"), yesterday);
  text += at(Sample(5, RunResult::kProduced, "z"), today);
  text += "2026-12-18T10:00:00+00:00,6,sim6";  // a record cut short by a crash
  EXPECT_EQ(SummariseDay(text, IsoLocalDate(today)), (DaySummary{2, 2}));
  EXPECT_EQ(SummariseDay(text, IsoLocalDate(yesterday)), (DaySummary{1, 0}));
  EXPECT_EQ(SummariseDay("", "2026-12-18"), (DaySummary{}));
}

TEST(ProductionRecordDay, SplitsTheDayByHourAndFailuresByStage) {
  auto at = [](RunResult result, std::time_t time) {
    ProductionRecord r = Sample(1, result, "t");
    r.time = time;
    return RecordLine(r);
  };
  const std::string date = IsoLocalDate(Local(2026, 12, 18, 0, 0, 0));
  // An empty day, and a file of one record.
  EXPECT_EQ(SummariseDayByHour("", date), DayFigures{});
  const DayFigures one =
      SummariseDayByHour(RecordHeaderLine() + at(RunResult::kProduced, Local(2026, 12, 18, 0, 0, 1)), date);
  EXPECT_EQ(one.total, (DaySummary{1, 0}));
  EXPECT_EQ(one.hours[0].produced, 1);
  for (int h = 1; h < 24; ++h) EXPECT_EQ(one.hours[static_cast<std::size_t>(h)], HourFigures{}) << h;

  struct Case {
    int hour;
    RunResult result;
  } cases[] = {
      {9, RunResult::kProduced}, {9, RunResult::kProduced}, {9, RunResult::kEraseFailed},
      {13, RunResult::kScanFailed}, {13, RunResult::kFactFailed}, {13, RunResult::kFormatFailed},
      {13, RunResult::kFormatFailed}, {23, RunResult::kUnfinished}, {23, RunResult::kProduced},
      {23, RunResult::kVerifyFailed},
  };
  std::string text = RecordHeaderLine();
  for (const Case& c : cases) text += at(c.result, Local(2026, 12, 18, c.hour, 59, 59));
  text += at(RunResult::kProduced, Local(2026, 12, 19, 9, 0, 0));  // another day
  const DayFigures day = SummariseDayByHour(text, date);
  EXPECT_EQ(day.total, SummariseDay(text, date));
  EXPECT_EQ(day.total, (DaySummary{3, 7}));
  auto failed = [&day](int hour, FailedStage stage) {
    return day.hours[static_cast<std::size_t>(hour)].failed[static_cast<std::size_t>(stage)];
  };
  EXPECT_EQ(day.hours[9].produced, 2);
  EXPECT_EQ(failed(9, FailedStage::kErase), 1);
  EXPECT_EQ(failed(13, FailedStage::kScan), 1);
  EXPECT_EQ(failed(13, FailedStage::kFact), 1);
  EXPECT_EQ(failed(13, FailedStage::kFormat), 2);
  EXPECT_EQ(day.hours[13].Failed(), 4);
  EXPECT_EQ(failed(23, FailedStage::kOther), 1);
  EXPECT_EQ(failed(23, FailedStage::kVerify), 1);
  EXPECT_EQ(day.hours[23].produced, 1);
  EXPECT_EQ(day.hours[10], HourFigures{});
}

TEST(ProductionRecordDay, AMonthFileOfAHundredThousandRecordsSumsExactly) {
  // 100 000 records over the 31 days of a month, every 27 seconds; the 18th is summed.
  const std::time_t first = Local(2026, 12, 1, 0, 0, 0);
  std::string text = RecordHeaderLine();
  DayFigures expected;
  const std::string date = IsoLocalDate(Local(2026, 12, 18, 0, 0, 0));
  ProductionRecord r = Sample(3, RunResult::kProduced, "KX_FACT成功！");
  const RunResult results[] = {RunResult::kProduced, RunResult::kProduced, RunResult::kScanFailed,
                               RunResult::kProduced, RunResult::kFormatFailed};
  for (int i = 0; i < 100000; ++i) {
    r.time = first + static_cast<std::time_t>(i) * 27;
    r.result = results[i % 5];
    text += RecordLine(r);
    if (IsoLocalDate(r.time) != date) continue;
    std::tm tm{};
    localtime_r(&r.time, &tm);
    HourFigures& h = expected.hours[static_cast<std::size_t>(tm.tm_hour)];
    if (r.result == RunResult::kProduced) {
      ++h.produced;
      ++expected.total.passed;
    } else {
      ++h.failed[static_cast<std::size_t>(r.result == RunResult::kScanFailed ? FailedStage::kScan
                                                                              : FailedStage::kFormat)];
      ++expected.total.failed;
    }
  }
  ASSERT_GT(expected.total.passed, 0);
  EXPECT_EQ(SummariseDayByHour(text, date), expected);
}

TEST(RecordFile, TheMonthsFileRollsOverAtTheFirstRecordOfANewMonth) {
  TempFolder folder;
  std::time_t now = Local(2026, 1, 31, 23, 59, 58);
  CRecordFile records(folder.path(), [&] { return now; });
  ProductionRecord a = Sample(1, RunResult::kProduced, "a");
  ASSERT_TRUE(records.Append(a).written);
  now = Local(2026, 1, 31, 23, 59, 59);
  ProductionRecord b = Sample(2, RunResult::kFactFailed, "b");
  ASSERT_TRUE(records.Append(b).written);
  const fs::path january = folder.path() / "KVD40RB-2026-01.csv";
  const fs::path february = folder.path() / "KVD40RB-2026-02.csv";
  EXPECT_FALSE(fs::exists(february));

  now = Local(2026, 2, 1, 0, 0, 0);
  EXPECT_EQ(records.Today(), (DaySummary{})) << "the new month's file does not exist yet";
  EXPECT_FALSE(fs::exists(february)) << "nothing but a record starts the month's file";
  ProductionRecord c = Sample(3, RunResult::kProduced, "c");
  const CRecordFile::AppendOutcome out = records.Append(c);
  ASSERT_TRUE(out.written);
  EXPECT_EQ(out.file, february);

  const auto jan = PythonCsvRows(january);
  const auto feb = PythonCsvRows(february);
  ASSERT_TRUE(jan && feb);
  ASSERT_EQ(jan->size(), 3u) << "header and two records";
  ASSERT_EQ(feb->size(), 2u) << "its own header and one record";
  EXPECT_EQ((*feb)[0][0], "time");
  EXPECT_EQ((*jan)[1][1], "1");
  EXPECT_EQ((*jan)[2][12], "fact");
  EXPECT_EQ((*feb)[1][1], "3");
  EXPECT_EQ(PythonIsoTime((*feb)[1][0]), Local(2026, 2, 1, 0, 0, 0));
  EXPECT_EQ(records.Today(), (DaySummary{1, 0}));
}

TEST(RecordFile, ARecordAfterALineLeftUnfinishedStaysARecordOfItsOwn) {
  TempFolder folder;
  const std::time_t now = Local(2026, 5, 6, 7, 8, 9);
  CRecordFile records(folder.path(), [&] { return now; });
  const fs::path file = records.FileFor(now);
  const std::string cut = RecordHeaderLine() + IsoLocalTime(now) + ",4,sim4,QM71";
  std::ofstream(file, std::ios::binary) << cut;
  ProductionRecord r = Sample(5, RunResult::kProduced, "after the crash");
  ASSERT_TRUE(records.Append(r).written);
  EXPECT_EQ(ReadAll(file).substr(0, cut.size()), cut) << "what was there stays";
  const auto rows = PythonCsvRows(file);
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 3u) << ReadAll(file);
  EXPECT_EQ((*rows)[1].size(), 4u) << "the unfinished line";
  ASSERT_EQ((*rows)[2].size(), 14u);
  EXPECT_EQ((*rows)[2][13], "after the crash");
  EXPECT_EQ(records.Today(), (DaySummary{1, 0}));
}

TEST(RecordFile, AFolderThatCannotBeWrittenFailsAndAsksForOneNoticeUntilAWriteWorks) {
  TempFolder folder;
  const fs::path blocker = folder.path() / "not-a-folder";
  std::ofstream(blocker) << "a file where the folder should be";
  CRecordFile records(blocker / "records", [] { return Local(2026, 4, 1, 10, 0, 0); });
  ProductionRecord r = Sample(1, RunResult::kProduced, "x");
  const CRecordFile::AppendOutcome first = records.Append(r);
  EXPECT_FALSE(first.written);
  EXPECT_TRUE(first.notify);
  EXPECT_EQ(first.error, ENOTDIR);
  const CRecordFile::AppendOutcome second = records.Append(r);
  EXPECT_FALSE(second.written);
  EXPECT_FALSE(second.notify) << "told once";
  EXPECT_EQ(records.Today(), (DaySummary{}));

  fs::remove(blocker);
  fs::create_directories(blocker / "records");
  EXPECT_TRUE(records.Append(r).written);
  fs::remove_all(blocker);
  std::ofstream(blocker) << "blocked again";
  EXPECT_TRUE(records.Append(r).notify) << "a new failure after a working write is told again";
}

// The month's file a station makes under the usual umask 022: in a set-group-ID folder its group
// may write (an installed station's, shared by the operators of every shift) the group may
// write the file too, so the next operator's station appends to it; elsewhere it stays the
// creator's alone.
TEST(RecordFile, ANewMonthsFileInAFolderSharedByItsGroupIsWritableByTheGroup) {
  struct Case {
    mode_t folder_mode;
    mode_t file_mode;
  };
  const Case cases[] = {{02775, 0664}, {0775, 0644}, {02755, 0644}, {0755, 0644}};
  const mode_t old_umask = ::umask(022);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "folder mode " << std::oct << c.folder_mode);
    TempFolder folder;
    const fs::path shared = folder.path() / "station";
    fs::create_directory(shared);
    ASSERT_EQ(::chmod(shared.c_str(), c.folder_mode), 0);
    const std::time_t now = Local(2026, 7, 1, 8, 0, 0);
    CRecordFile records(shared, [&] { return now; });
    ProductionRecord r = Sample(1, RunResult::kProduced, "x");
    ASSERT_TRUE(records.Append(r).written);
    ASSERT_TRUE(records.Append(r).written);
    struct stat st {};
    ASSERT_EQ(::stat(records.FileFor(now).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.file_mode);
  }
  ::umask(old_umask);
}

// A FIFO with no writer in place of the month's file gives an empty day at once. The read runs
// on a thread of its own; a read that waits is released by opening the FIFO for writing, so the
// case fails instead of hanging.
TEST(RecordFile, AMonthsFileThatIsAFifoGivesAnEmptyDayAtOnce) {
  TempFolder folder;
  const std::time_t now = Local(2026, 6, 7, 8, 9, 10);
  CRecordFile records(folder.path(), [&] { return now; });
  const fs::path file = records.FileFor(now);
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  auto day = std::async(std::launch::async, [&] { return records.Today(); });
  if (day.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    ADD_FAILURE() << "the read waited on the file";
    const int writer = ::open(file.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
  }
  EXPECT_EQ(day.get(), (DaySummary{}));
}

// A full disk: the file may grow by fewer bytes than a record. The write comes up short, the
// partial record is cut off again and the earlier records stay whole. The size limit of a
// child process stands in for the full disk (root obeys it too).
TEST(RecordFile, AFullDiskLeavesEarlierRecordsWholeAndNoPartialRecord) {
  TempFolder folder;
  const std::time_t now = Local(2026, 8, 8, 8, 8, 8);
  const fs::path file = folder.path() / RecordFileName(now);
  {
    CRecordFile records(folder.path(), [&] { return now; });
    ProductionRecord r = Sample(1, RunResult::kProduced, "before the disk filled");
    ASSERT_TRUE(records.Append(r).written);
  }
  const std::string before = ReadAll(file);

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    const rlim_t unlimited = limit.rlim_cur;
    limit.rlim_cur = static_cast<rlim_t>(before.size() + 10);
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(10);
    CRecordFile records(folder.path(), [&] { return now; });
    ProductionRecord r = Sample(2, RunResult::kProduced, "does not fit");
    const CRecordFile::AppendOutcome full = records.Append(r);
    if (full.written || !full.notify) ::_exit(11);
    if (records.Append(r).notify) ::_exit(12);
    limit.rlim_cur = unlimited;
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(13);
    ProductionRecord after = Sample(3, RunResult::kProduced, "room again");
    if (!records.Append(after).written) ::_exit(14);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);

  const std::string after = ReadAll(file);
  EXPECT_EQ(after.substr(0, before.size()), before);
  const auto rows = PythonCsvRows(file);
  ASSERT_TRUE(rows.has_value()) << after;
  ASSERT_EQ(rows->size(), 3u) << after;
  EXPECT_EQ((*rows)[1][13], "before the disk filled");
  EXPECT_EQ((*rows)[2][13], "room again");
}

TEST(RecordFile, TheFolderIsBesideTheSettingsFileUnlessFolderNamesAnother) {
  const fs::path ini = "/opt/station/KVD40RB.INI";
  EXPECT_EQ(RecordFolder(ini, ""), fs::path("/opt/station"));
  EXPECT_EQ(RecordFolder(ini, "records"), fs::path("/opt/station/records"));
  EXPECT_EQ(RecordFolder(ini, "/srv/records"), fs::path("/srv/records"));
}

}  // namespace
}  // namespace station
