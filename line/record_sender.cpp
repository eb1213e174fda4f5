#include "line/record_sender.h"

#include "line/line_schema.h"
#include "platform/system.h"

namespace line {
namespace {

constexpr char kInsertRecord[] =
    "INSERT INTO run_record (station, row_no, started_at, ended_at, disk, firmware, flash_count,"
    " capacity, block_kb, bad_blocks, serial, iir_serial, format_type, scan_grade, elapsed_s,"
    " result, last_text)"
    " VALUES ($1, $2::integer,"
    " coalesce(nullif($3, '')::timestamptz, $4::timestamptz - $15::bigint * interval '1 second'),"
    " $4::timestamptz, $5, $6, $7::integer, $8, $9::integer, $10::integer, $11, $12,"
    " $13::integer, $14::integer, $15::bigint, $16, $17)"
    " ON CONFLICT (station, row_no, started_at) DO NOTHING";

}  // namespace

LineResult InsertRecord(CLineConnection& c, const LineRecord& r) {
  return c.Exec(kInsertRecord,
                {r.station, std::to_string(r.row), r.started_at, r.ended_at, r.disk, r.firmware,
                 std::to_string(r.flash_count), r.capacity, std::to_string(r.block_kb),
                 std::to_string(r.bad_blocks), r.serial, r.iir_serial,
                 std::to_string(r.format_type), std::to_string(r.scan_grade),
                 std::to_string(r.elapsed), r.result, r.last_text});
}

CRecordSender::CRecordSender(std::string conninfo, CRecordJournal& journal, CLineStatus& status)
    : connection_(std::move(conninfo)), journal_(journal), status_(status) {
  thread_ = std::thread([this] { Loop(); });
}

CRecordSender::~CRecordSender() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void CRecordSender::Wake() {
  {
    std::lock_guard lock(mutex_);
    woken_ = true;
    drained_ = false;
  }
  wake_.notify_all();
}

bool CRecordSender::Drain(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return idle_.wait_for(lock, timeout, [this] { return drained_ || !status_.reachable(); }) &&
         drained_;
}

bool CRecordSender::SendPending() {
  for (;;) {
    const std::vector<CRecordJournal::Entry> batch = journal_.Unsent(kSendBatch);
    if (batch.empty()) return true;
    if (!ConnectToLine(connection_)) {
      status_.Failed(connection_, "the connection");
      return false;
    }
    LineResult step = connection_.Exec("BEGIN");
    for (std::size_t i = 0; step.ok && i < batch.size(); ++i) {
      step = InsertRecord(connection_, batch[i].record);
    }
    if (step.ok) step = connection_.Exec("COMMIT");
    if (!step.ok) {
      // Nothing of the batch is kept; it goes again, whole, at the next try.
      if (connection_.IsOpen()) connection_.Exec("ROLLBACK");
      if (step.lost || !connection_.IsOpen() || !SendOneByOne(batch)) {
        status_.Failed(connection_, "the records");
        return false;
      }
    }
    status_.Reached();
    // Stored: if keeping the acknowledgement fails, the batch is sent again and stored once.
    journal_.Acknowledge(batch.back());
    if (batch.size() < kSendBatch) return true;
  }
}

bool CRecordSender::SendOneByOne(const std::vector<CRecordJournal::Entry>& batch) {
  // The database refused a record of the batch (not the connection): each goes alone, and one
  // it can never take is left out with a debug line instead of holding up every later record.
  for (const CRecordJournal::Entry& e : batch) {
    const LineResult r = InsertRecord(connection_, e.record);
    if (r.ok) continue;
    if (r.lost) return false;
    platform::DebugOutput("line database: record of row " + std::to_string(e.record.row) +
                          " ended " + e.record.ended_at + " refused: " + r.error);
  }
  return true;
}

void CRecordSender::Loop() {
  std::unique_lock lock(mutex_);
  while (!stop_) {
    if (!woken_) {
      wake_.wait(lock, [this] { return stop_ || woken_; });
      continue;
    }
    woken_ = false;
    lock.unlock();
    const bool done = SendPending();
    lock.lock();
    if (done) {
      if (!woken_) drained_ = true;
    } else {
      // Tried again later, or sooner when a new record arrives.
      woken_ = true;
      idle_.notify_all();
      wake_.wait_for(lock, kRetryPeriod, [this] { return stop_; });
    }
    idle_.notify_all();
  }
}

}  // namespace line
