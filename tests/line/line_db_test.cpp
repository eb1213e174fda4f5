// The line database's own pieces against a real PostgreSQL server: the schema and its upgrade,
// serial leases (one station, many at once, the end of the range, a restart, a crash with
// numbers handed out from memory, the server away),
// and the record sender (a server stopped and started again, an acknowledgement lost).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

#include "config/profile.h"
#include "line/line_connection.h"
#include "line/line_schema.h"
#include "line/line_settings.h"
#include "line/record_sender.h"
#include "line/serial_lease.h"
#include "line/pg_cluster.h"
#include "station/production_record.h"
#include "station/record_file.h"
#include "station/record_journal.h"

namespace {

namespace fs = std::filesystem;
using line::CLineConnection;
using line_test::PgCluster;

// A cluster started for one test, and a folder beside it for settings and records.
class LineDb : public ::testing::Test {
 protected:
  void SetUp() override {
    QM_REQUIRE_POSTGRES();
    cluster_ = std::make_unique<PgCluster>();
    ASSERT_TRUE(cluster_->initialised()) << "initdb failed; see " << cluster_->dir() / "server.log";
    ASSERT_TRUE(cluster_->Start()) << "the server did not start; see " << cluster_->dir() / "server.log";
    folder_ = cluster_->dir() / "station";
    fs::create_directory(folder_);
  }
  std::string Ini() const { return (folder_ / "KVD40RB.INI").string(); }
  // One number from a query.
  long long Count(const char* sql) {
    CLineConnection c(cluster_->Conninfo());
    EXPECT_TRUE(c.Open()) << c.error();
    const line::LineResult r = c.Exec(sql);
    EXPECT_TRUE(r.ok) << r.error;
    return r.ok ? std::stoll(r.Text(0, 0)) : -1;
  }

  std::unique_ptr<PgCluster> cluster_;
  fs::path folder_;
};

TEST(LineConninfo, ThePasswordIsNeverShownAndAStringLibpqCannotReadIsNotShownAtAll) {
  struct Case {
    const char* conninfo;
    const char* shown;
  } cases[] = {
      {"host=db1 dbname=line user=qm password=s3cret", "user=qm password=******** dbname=line host=db1"},
      {"postgresql://qm:s3cret@db1:5433/line", "user=qm password=******** dbname=line host=db1 port=5433"},
      {"host=db1 dbname=line", "dbname=line host=db1"},
      {"host='a b' password=''", "password=******** host='a b'"},
      {"host=db1 password=s3cret nonsense", "(connection string that cannot be read)"},
      {"host=db1 sslpassword=s3cret", "host=db1 sslpassword=********"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.conninfo);
    EXPECT_EQ(line::MaskedConninfo(c.conninfo), c.shown);
  }
}

TEST_F(LineDb, InitCreatesTheTablesAndAnOlderSchemaIsUpgradedInOneTransactionKeepingItsRows) {
  CLineConnection c(cluster_->Conninfo());
  ASSERT_TRUE(c.Open()) << c.error();
  EXPECT_EQ(line::SchemaVersion(c), 0);
  ASSERT_TRUE(line::EnsureSchema(c, 1)) << c.error();
  EXPECT_EQ(line::SchemaVersion(c), 1);
  line::LineRecord r;
  r.station = "A";
  r.row = 1;
  r.ended_at = "2026-12-18T10:00:00+00:00";
  r.elapsed = 30;
  r.result = "produced";
  ASSERT_TRUE(line::InsertRecord(c, r).ok);

  // An upgrade that fails (a name its index needs is taken) leaves version 1 whole.
  ASSERT_TRUE(c.Exec("CREATE TABLE run_record_serial (x integer)").ok);
  EXPECT_FALSE(line::EnsureSchema(c));
  EXPECT_EQ(line::SchemaVersion(c), 1);
  EXPECT_EQ(c.Exec("SELECT to_regclass('run_record_ended') IS NULL").Text(0, 0), "t")
      << "nothing of the failed upgrade stays";
  ASSERT_TRUE(c.Exec("DROP TABLE run_record_serial").ok);

  ASSERT_TRUE(line::EnsureSchema(c)) << c.error();
  EXPECT_EQ(line::SchemaVersion(c), line::kSchemaVersion);
  EXPECT_EQ(c.Exec("SELECT count(*) FROM pg_indexes WHERE tablename = 'run_record'").Text(0, 0), "4");
  const line::LineResult kept = c.Exec("SELECT started_at = ended_at - interval '30 seconds' FROM run_record");
  ASSERT_EQ(kept.rows.size(), 1u);
  EXPECT_EQ(kept.Text(0, 0), "t") << "an old record's start is its end less its run";
  // Done again: nothing changes.
  ASSERT_TRUE(line::EnsureSchema(c));
  EXPECT_EQ(Count("SELECT count(*) FROM line_schema"), 1);
}

TEST_F(LineDb, LeasesOfManyStationsAtOnceNeverOverlapAndFollowEachOther) {
  constexpr int kStations = 8, kLeases = 25;
  constexpr std::uint32_t kSize = 10, kInitial = 0x100;
  std::vector<std::vector<line::LeaseRange>> taken(kStations);
  std::vector<std::thread> threads;
  for (int s = 0; s < kStations; ++s) {
    threads.emplace_back([&, s] {
      CLineConnection c(cluster_->Conninfo());
      for (int i = 0; i < kLeases; ++i) {
        line::LeaseRange r;
        if (line::TakeLease(c, "S" + std::to_string(s), "QM", kInitial, kSize, r) ==
            line::LeaseTake::kTaken)
          taken[s].push_back(r);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  std::vector<line::LeaseRange> all;
  for (const auto& v : taken) all.insert(all.end(), v.begin(), v.end());
  ASSERT_EQ(all.size(), static_cast<std::size_t>(kStations * kLeases));
  std::sort(all.begin(), all.end(), [](auto& a, auto& b) { return a.next < b.next; });
  EXPECT_EQ(all.front().next, kInitial);
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i].end - all[i].next, kSize);
    if (i > 0) {
      EXPECT_EQ(all[i].next, all[i - 1].end) << "no overlap and no gap";
    }
  }
  EXPECT_EQ(Count("SELECT count(*) FROM serial_lease"), kStations * kLeases);
  // Another prefix has a counter of its own.
  CLineConnection c(cluster_->Conninfo());
  line::LeaseRange other;
  ASSERT_EQ(line::TakeLease(c, "S0", "XY", 5, kSize, other), line::LeaseTake::kTaken);
  EXPECT_EQ(other, (line::LeaseRange{5, 15}));
}

TEST_F(LineDb, TheLastLeaseOfTheRangeIsShortAndThenThePrefixIsExhausted) {
  CLineConnection c(cluster_->Conninfo());
  line::LeaseRange r;
  ASSERT_EQ(line::TakeLease(c, "A", "QM", 0xFFFFFFF0u, 64, r), line::LeaseTake::kTaken);
  EXPECT_EQ(r, (line::LeaseRange{0xFFFFFFF0u, line::kSerialRangeEnd}));
  EXPECT_EQ(line::TakeLease(c, "A", "QM", 0, 64, r), line::LeaseTake::kExhausted);
}

TEST_F(LineDb, AStationRestartedMidLeaseGoesOnWithinItAndItsNextLeaseFollowsWithoutOverlap) {
  line::CLineStatus status("test");
  std::vector<std::uint32_t> issued;
  std::uint32_t v = 0;
  {
    line::CSerialLease lease(cluster_->Conninfo(), "A", 8, Ini(), status);
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(lease.Next("QM", 0x50, v), line::CSerialLease::Draw::kIssued);
      issued.push_back(v);
    }
  }
  EXPECT_EQ(issued, (std::vector<std::uint32_t>{0x50, 0x51, 0x52}));
  const std::optional<line::LeaseNote> note =
      line::ParseLeaseNote(config::CProfile(Ini()).ReadString(line::kSectionLine, line::kKeyLeased).bytes());
  ASSERT_TRUE(note.has_value());
  EXPECT_EQ(note->current, (line::LeaseRange{0x53, 0x58}));
  EXPECT_EQ(note->prefix, "QM");
  EXPECT_EQ(Count("SELECT count(*) FROM serial_lease"), 1) << "less than half used: no lease ahead";

  // Another station leases meanwhile.
  CLineConnection other(cluster_->Conninfo());
  line::LeaseRange between;
  ASSERT_EQ(line::TakeLease(other, "B", "QM", 0, 8, between), line::LeaseTake::kTaken);
  EXPECT_EQ(between, (line::LeaseRange{0x58, 0x60}));

  line::CSerialLease lease(cluster_->Conninfo(), "A", 8, Ini(), status);
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(lease.Next("QM", 0x50, v), line::CSerialLease::Draw::kIssued);
    issued.push_back(v);
  }
  // Within the first lease, then the one taken ahead after the other station's.
  EXPECT_EQ(std::vector<std::uint32_t>(issued.begin() + 3, issued.begin() + 8),
            (std::vector<std::uint32_t>{0x53, 0x54, 0x55, 0x56, 0x57}));
  EXPECT_EQ(std::vector<std::uint32_t>(issued.begin() + 8, issued.end()),
            (std::vector<std::uint32_t>{0x60, 0x61, 0x62, 0x63, 0x64}));
  EXPECT_EQ(std::set<std::uint32_t>(issued.begin(), issued.end()).size(), issued.size());
}

// The settings file as it stands: its inode (a write replaces the file) and its text.
std::pair<ino_t, std::string> FileState(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {0, ""};
  std::ifstream in(path, std::ios::binary);
  return {st.st_ino, std::string(std::istreambuf_iterator<char>(in), {})};
}

TEST_F(LineDb, NumbersAreNotedOncePerBlockAndACrashAfterSomeWereHandedOutFromMemoryRepeatsNone) {
  line::CLineStatus status("test");
  // Long enough that no lease ahead is taken during the draws: the lease thread takes one
  // (and writes the file, at a moment of its own) once half of the lease is used.
  constexpr std::uint32_t kLease = 8 * line::kNotedAhead;
  constexpr int kDraws = 2 * static_cast<int>(line::kNotedAhead) + 4;
  // The draws here and the four after the restart, past the block noted at the crash.
  static_assert(kDraws + 4 + line::kNotedAhead < kLease / 2);
  std::vector<std::uint32_t> issued;
  std::string on_disk_at_crash;
  std::uint32_t v = 0;
  {
    line::CSerialLease lease(cluster_->Conninfo(), "A", kLease, Ini(), status);
    for (int i = 0; i < kDraws; ++i) {
      const auto before = FileState(Ini());
      ASSERT_EQ(lease.Next("QM", 0x50, v), line::CSerialLease::Draw::kIssued);
      issued.push_back(v);
      EXPECT_EQ(FileState(Ini()) != before, i % line::kNotedAhead == 0) << "draw " << i;
    }
    // What a crash now would leave: the file as it is while the station runs.
    on_disk_at_crash = FileState(Ini()).second;
  }
  for (int i = 0; i < kDraws; ++i) ASSERT_EQ(issued[i], 0x50u + i);
  {
    std::ofstream out(Ini(), std::ios::binary | std::ios::trunc);
    out << on_disk_at_crash;
  }
  const std::uint64_t noted = 0x50 + 3 * line::kNotedAhead;
  const std::optional<line::LeaseNote> note =
      line::ParseLeaseNote(config::CProfile(Ini()).ReadString(line::kSectionLine, line::kKeyLeased).bytes());
  ASSERT_TRUE(note.has_value());
  EXPECT_EQ(note->current, (line::LeaseRange{noted, 0x50 + kLease})) << "the block in hand was noted whole";

  // Restarted from the crash: it goes on after the noted block, within the first lease.
  line::CSerialLease lease(cluster_->Conninfo(), "A", kLease, Ini(), status);
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(lease.Next("QM", 0x50, v), line::CSerialLease::Draw::kIssued);
    EXPECT_EQ(v, noted + i);
    issued.push_back(v);
  }
  EXPECT_EQ(std::set<std::uint32_t>(issued.begin(), issued.end()).size(), issued.size());
}

TEST_F(LineDb, ALeaseUsedUpWhileTheServerIsDownRefusesUntilTheServerIsBack) {
  line::CLineStatus status("test");
  line::CSerialLease lease(cluster_->Conninfo(), "A", 4, Ini(), status);
  std::uint32_t v = 0;
  ASSERT_EQ(lease.Next("QM", 0, v), line::CSerialLease::Draw::kIssued);
  // The lease ahead is taken on the lease thread once half is used.
  ASSERT_EQ(lease.Next("QM", 0, v), line::CSerialLease::Draw::kIssued);
  for (int i = 0; i < 200 && lease.Note().spare.left() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(lease.Note().spare, (line::LeaseRange{4, 8}));

  cluster_->Stop();
  std::set<std::uint32_t> issued = {0, 1};
  for (int i = 0; i < 6; ++i) {
    ASSERT_EQ(lease.Next("QM", 0, v), line::CSerialLease::Draw::kIssued) << i;
    EXPECT_TRUE(issued.insert(v).second);
  }
  EXPECT_EQ(*issued.rbegin(), 7u);
  EXPECT_EQ(lease.Next("QM", 0, v), line::CSerialLease::Draw::kUnreachable);
  EXPECT_EQ(lease.Next("QM", 0, v), line::CSerialLease::Draw::kUnreachable);
  EXPECT_FALSE(status.reachable());
  EXPECT_EQ(status.TakeNotice(), line::CLineStatus::Notice::kUnreachable);
  EXPECT_EQ(status.TakeNotice(), line::CLineStatus::Notice::kNone) << "said once";

  ASSERT_TRUE(cluster_->Start());
  ASSERT_EQ(lease.Next("QM", 0, v), line::CSerialLease::Draw::kIssued);
  EXPECT_EQ(v, 8u);
  EXPECT_EQ(status.TakeNotice(), line::CLineStatus::Notice::kBack);
  EXPECT_EQ(status.TakeNotice(), line::CLineStatus::Notice::kNone);
}

// Records of the production record file, sent by the sender.
class LineSender : public LineDb {
 protected:
  void Append(int row, int n) {
    station::CRecordFile file(folder_, station::SystemTime, station::RecordColumns::kLine);
    for (int i = 0; i < n; ++i) {
      station::ProductionRecord r;
      r.row = row;
      r.start_ms = 1'800'000'000'000 + 1000LL * (next_++);
      r.station = "A";
      r.result = station::RunResult::kProduced;
      r.iir_serial = "QM" + std::to_string(next_);
      r.last_text = "格式化成功, \"quoted\"";
      ASSERT_TRUE(file.Append(r).written);
    }
  }
  long long Stored() { return Count("SELECT count(*) FROM run_record"); }
  long long Distinct() { return Count("SELECT count(DISTINCT iir_serial) FROM run_record"); }
  int next_ = 0;
};

TEST_F(LineSender, AServerStoppedAndStartedAgainLosesAndDoublesNothingAndALostAcknowledgementResendsOnce) {
  station::CCsvJournal journal(folder_, "A");
  line::CLineStatus status("test");
  {
    line::CRecordSender sender(cluster_->Conninfo(), journal, status);
    Append(1, 10);
    sender.Wake();
    ASSERT_TRUE(sender.Drain(std::chrono::seconds(20)));
    EXPECT_EQ(Stored(), 10);

    cluster_->Stop();
    Append(2, 15);
    sender.Wake();
    EXPECT_FALSE(sender.Drain(std::chrono::seconds(5)));
    EXPECT_EQ(status.TakeNotice(), line::CLineStatus::Notice::kUnreachable);
    Append(3, 5);
    sender.Wake();
    ASSERT_TRUE(cluster_->Start());
    // The sender tries again by itself.
    for (int i = 0; i < 200 && !status.reachable(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(sender.Drain(std::chrono::seconds(20)));
    EXPECT_EQ(Stored(), 30);
    EXPECT_EQ(status.TakeNotice(), line::CLineStatus::Notice::kBack);
  }
  EXPECT_EQ(Distinct(), 30);
  EXPECT_EQ(Count("SELECT count(*) FROM run_record WHERE last_text = '格式化成功, \"quoted\"'"), 30);

  // The acknowledgement is lost: everything goes again and is stored once.
  for (const auto& e : fs::directory_iterator(folder_)) {
    if (e.path().extension() == ".sent") fs::remove(e.path());
  }
  line::CRecordSender again(cluster_->Conninfo(), journal, status);
  Append(1, 2);
  again.Wake();
  ASSERT_TRUE(again.Drain(std::chrono::seconds(20)));
  EXPECT_EQ(Stored(), 32);
  EXPECT_EQ(Distinct(), 32);
  EXPECT_TRUE(journal.Unsent(10).empty());
}

}  // namespace
