// CRecordSender: sends the station's run records to the line database from a thread of its
// own, so that production never waits on the database.
//
// The records come from a journal (the station's CSV record, written first): the sender asks
// it for what it has not acknowledged yet, in order, sends a batch in one transaction and then
// acknowledges the batch. A record already stored (sent before the acknowledgement was kept)
// is left as it is (the unique key of station, row and start time), so a database that is
// down, slow or restarted loses nothing and doubles nothing. While the database cannot be
// reached the sender tries again every kRetryPeriod.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "line/line_connection.h"
#include "line/line_status.h"

namespace line {

inline constexpr std::chrono::milliseconds kRetryPeriod{2000};
// Records sent in one transaction.
inline constexpr std::size_t kSendBatch = 200;

// One run as the line database stores it. Times are ISO 8601 texts with their offset; an
// empty start time (a record written before the station joined a line) is the end time less
// the elapsed seconds.
struct LineRecord {
  std::string station;
  std::int32_t row = 0;
  std::string started_at;
  std::string ended_at;
  std::string disk;
  std::string firmware;
  std::int32_t flash_count = 0;
  std::string capacity;
  std::int32_t block_kb = 0;
  std::int32_t bad_blocks = 0;
  std::string serial;      // read back after formatting
  std::string iir_serial;  // written into the IIR table
  std::int32_t format_type = 0;
  std::int32_t scan_grade = 0;
  std::int64_t elapsed = 0;
  std::string result;
  std::string last_text;
};

// Stores one record unless it is stored already; false when the database refused.
LineResult InsertRecord(CLineConnection& connection, const LineRecord& record);

// The records the sender takes, kept by the station.
class CRecordJournal {
 public:
  virtual ~CRecordJournal() = default;
  struct Entry {
    LineRecord record;
    std::string file;     // where it stands in the journal
    std::uint64_t end = 0;
  };
  // Up to `limit` records not acknowledged yet, oldest first.
  virtual std::vector<Entry> Unsent(std::size_t limit) = 0;
  // Every record up to and including `last` is stored in the database.
  virtual bool Acknowledge(const Entry& last) = 0;
};

class CRecordSender {
 public:
  CRecordSender(std::string conninfo, CRecordJournal& journal, CLineStatus& status);
  // Stops the thread (a batch in flight is finished or rolled back first).
  ~CRecordSender();
  CRecordSender(const CRecordSender&) = delete;
  CRecordSender& operator=(const CRecordSender&) = delete;

  // A record was added to the journal.
  void Wake();
  // Waits up to `timeout` until the journal has nothing unsent, while the database answers;
  // true when all was sent.
  bool Drain(std::chrono::milliseconds timeout);

 private:
  void Loop();
  // Sends what the journal holds; false when the database could not take it.
  bool SendPending();
  bool SendOneByOne(const std::vector<CRecordJournal::Entry>& batch);

  CLineConnection connection_;
  CRecordJournal& journal_;
  CLineStatus& status_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  bool woken_ = true;
  bool stop_ = false;
  bool drained_ = false;  // the last pass found nothing left
  std::thread thread_;
};

}  // namespace line
