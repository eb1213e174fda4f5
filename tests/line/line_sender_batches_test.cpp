// The record sender against a real PostgreSQL server with more records waiting than one
// batch holds: one wake sends them all, batch after batch, before the sender says it is done.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "line/line_connection.h"
#include "line/line_status.h"
#include "line/pg_cluster.h"
#include "line/record_sender.h"
#include "station/production_record.h"
#include "station/record_file.h"
#include "station/record_journal.h"

namespace {

namespace fs = std::filesystem;

class LineSenderBatches : public ::testing::Test {
 protected:
  void SetUp() override {
    QM_REQUIRE_POSTGRES();
    cluster_ = std::make_unique<line_test::PgCluster>();
    ASSERT_TRUE(cluster_->initialised()) << "initdb failed; see " << cluster_->dir() / "server.log";
    ASSERT_TRUE(cluster_->Start()) << "the server did not start; see " << cluster_->dir() / "server.log";
    folder_ = cluster_->dir() / "station";
    fs::create_directory(folder_);
  }
  // Appends `n` produced records of row 1, each with a serial of its own.
  void Append(std::size_t n) {
    station::CRecordFile file(folder_, station::SystemTime, station::RecordColumns::kLine);
    for (std::size_t i = 0; i < n; ++i, ++appended_) {
      station::ProductionRecord r;
      r.row = 1;
      r.start_ms = 1'800'000'000'000 + 1000LL * appended_;
      r.station = "A";
      r.result = station::RunResult::kProduced;
      r.iir_serial = "QM" + std::to_string(appended_);
      ASSERT_TRUE(file.Append(r).written);
    }
  }
  long long Stored() {
    line::CLineConnection c(cluster_->Conninfo());
    EXPECT_TRUE(c.Open()) << c.error();
    const line::LineResult r = c.Exec("SELECT count(DISTINCT iir_serial) FROM run_record");
    EXPECT_TRUE(r.ok) << r.error;
    return r.ok ? std::stoll(r.Text(0, 0)) : -1;
  }

  std::unique_ptr<line_test::PgCluster> cluster_;
  fs::path folder_;
  long long appended_ = 0;
};

TEST_F(LineSenderBatches, OneWakeSendsEveryBatchWaitingAndOnlyThenIsTheSenderDone) {
  station::CCsvJournal journal(folder_, "A");
  line::CLineStatus status("test");
  line::CRecordSender sender(cluster_->Conninfo(), journal, status);
  // Exactly full batches, then full batches and one record more.
  for (const std::size_t n : {line::kSendBatch, 2 * line::kSendBatch + 1}) {
    SCOPED_TRACE(std::to_string(n) + " records waiting");
    Append(n);
    sender.Wake();
    ASSERT_TRUE(sender.Drain(std::chrono::seconds(30)));
    EXPECT_EQ(Stored(), appended_);
    EXPECT_TRUE(journal.Unsent(1).empty()) << "records left in the journal after the sender was done";
  }
}

}  // namespace
