// The line database's own pieces against a real PostgreSQL server: the schema and its upgrade,
// serial leases (one station, many at once, the end of the range, a restart, a crash with
// numbers handed out from memory, the lease thread held up, slots drawing at once, a settings
// file that cannot be written, the server away),
// and the record sender (a server stopped and started again, an acknowledgement lost).
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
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
  // The lease note the settings file holds now.
  std::optional<line::LeaseNote> FileNote() const {
    return line::ParseLeaseNote(
        config::CProfile(Ini()).ReadString(line::kSectionLine, line::kKeyLeased).bytes());
  }
  // Whether a restart from the file as it stands now could issue one of `issued` again.
  ::testing::AssertionResult NoneLeftInFile(const std::vector<std::uint32_t>& issued) const {
    const std::optional<line::LeaseNote> note = FileNote();
    if (!note) return ::testing::AssertionFailure() << "no lease note in the file";
    for (const std::uint32_t v : issued) {
      if (Issuable(*note, v)) {
        return ::testing::AssertionFailure() << v << " was handed out and the file "
                                             << line::LeaseNoteText(*note) << " would issue it again";
      }
    }
    return ::testing::AssertionSuccess();
  }
  // How many of the numbers `held` has yet to hand out the file has noted (a restart from it
  // would skip them).
  std::uint64_t NotedAhead(const line::LeaseNote& held) const {
    const std::optional<line::LeaseNote> note = FileNote();
    std::uint64_t noted = 0;
    for (const line::LeaseRange& r : {held.current, held.spare}) {
      for (std::uint64_t v = r.next; v < r.end; ++v) noted += note && !Issuable(*note, v);
    }
    return noted;
  }
  // Waits until the lease thread has noted more than half a block ahead of `lease`.
  bool NotedMoreThanHalfABlockAhead(const line::CSerialLease& lease) const {
    return WaitUntil([&] { return NotedAhead(lease.Note()) > line::kNotedAhead / 2; });
  }
  static bool Issuable(const line::LeaseNote& note, std::uint64_t v) {
    return (v >= note.current.next && v < note.current.end) ||
           (v >= note.spare.next && v < note.spare.end);
  }
  // Waits (at most 10 s) until `done` holds.
  template <class Done>
  static bool WaitUntil(Done done) {
    for (int i = 0; i < 1000 && !done(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
  }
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
      {"host=db1 dbname='line\\\\a b'", "dbname='line\\\\a b' host=db1"},
      {"dbname=it\\'s", "dbname='it\\'s'"},
      {"dbname='a\\\\b' application_name='x\\'y'", "dbname='a\\\\b' application_name='x\\'y'"},
  };
  // The values libpq reads from a connection string, the passwords left out.
  auto values = [](const std::string& conninfo) {
    std::map<std::string, std::string> out;
    PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), nullptr);
    if (options == nullptr) return out;
    for (const PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
      if (o->val != nullptr && std::string(o->keyword).find("password") == std::string::npos)
        out[o->keyword] = o->val;
    }
    PQconninfoFree(options);
    return out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.conninfo);
    const std::string shown = line::MaskedConninfo(c.conninfo);
    EXPECT_EQ(shown, c.shown);
    // What is shown reads back as what was given.
    if (!values(c.conninfo).empty()) {
      EXPECT_EQ(values(shown), values(c.conninfo)) << shown;
    }
  }
}

TEST_F(LineDb, ADatabaseNameWithABackslashIsReachedAsWrittenAndShownSoThatItReadsBack) {
  CLineConnection owner(cluster_->Conninfo());
  ASSERT_TRUE(owner.Open()) << owner.error();
  ASSERT_TRUE(owner.Exec("CREATE DATABASE \"line\\a b\"").ok) << owner.error();
  const std::string conninfo = "host=" + cluster_->dir().string() + " user=line dbname='line\\\\a b'";
  CLineConnection c(conninfo);
  ASSERT_TRUE(line::ConnectToLine(c)) << c.error();
  EXPECT_EQ(c.Exec("SELECT current_database()").Text(0, 0), "line\\a b");
  // The string as shown connects to the same database.
  CLineConnection again(c.Masked());
  ASSERT_TRUE(again.Open()) << c.Masked() << ": " << again.error();
  EXPECT_EQ(again.Exec("SELECT current_database()").Text(0, 0), "line\\a b");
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
  EXPECT_EQ(c.Exec("SELECT count(*) FROM pg_indexes WHERE tablename = 'run_record'").Text(0, 0), "6");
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
  const std::optional<line::LeaseNote> note = FileNote();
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

// The settings file's text as it stands.
std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(LineDb, TheLeaseThreadNotesEachBlockBeforeItIsNeededAndACrashAfterSomeWereHandedOutFromMemoryRepeatsNone) {
  line::CLineStatus status("test");
  // Long enough that no lease ahead is taken during the draws: the lease thread takes one
  // (and writes the file) once half of the lease is used.
  constexpr std::uint32_t kLease = 8 * line::kNotedAhead;
  constexpr int kDraws = 2 * static_cast<int>(line::kNotedAhead) + 4;
  // The draws here and the four after the restart, past the block noted at the crash.
  static_assert(kDraws + 4 + line::kNotedAhead < kLease / 2);
  std::vector<std::uint32_t> issued;
  std::set<std::uint64_t> marks;  // the positions the file noted
  std::string on_disk_at_crash;
  std::uint32_t v = 0;
  {
    line::CSerialLease lease(cluster_->Conninfo(), "A", kLease, Ini(), status);
    // As the station does when it starts: the first lease is taken on the lease thread.
    lease.Prepare("QM", 0x50);
    ASSERT_TRUE(WaitUntil([&] { return lease.Note().current.left() > 0; }));
    for (int i = 0; i < kDraws; ++i) {
      ASSERT_EQ(lease.Next("QM", 0x50, v), line::CSerialLease::Draw::kIssued);
      issued.push_back(v);
      ASSERT_TRUE(NoneLeftInFile(issued)) << "draw " << i;
      // Drawn no faster than the lease thread notes: it has noted more than half a block
      // ahead again before the next draw.
      ASSERT_TRUE(NotedMoreThanHalfABlockAhead(lease)) << "draw " << i << ": " << FileText(Ini());
      marks.insert(FileNote()->current.next);
    }
    EXPECT_EQ(lease.NotedByDraws(), 0u) << "the lease thread kept ahead: no draw wrote the file";
    // What a crash now would leave: the file as it is while the station runs.
    on_disk_at_crash = FileText(Ini());
  }
  for (int i = 0; i < kDraws; ++i) ASSERT_EQ(issued[i], 0x50u + i);
  // Each block was noted once, with the lease and then each half a block before it was needed.
  const std::uint64_t noted = 0x50 + 3 * line::kNotedAhead;
  EXPECT_EQ(marks, (std::set<std::uint64_t>{0x50 + line::kNotedAhead, 0x50 + 2 * line::kNotedAhead, noted}));
  {
    std::ofstream out(Ini(), std::ios::binary | std::ios::trunc);
    out << on_disk_at_crash;
  }
  const std::optional<line::LeaseNote> note = FileNote();
  ASSERT_TRUE(note.has_value());
  EXPECT_EQ(note->current, (line::LeaseRange{noted, 0x50 + kLease})) << "the block ahead was noted whole";

  // Restarted from the crash: it goes on after the noted block, within the first lease.
  line::CSerialLease lease(cluster_->Conninfo(), "A", kLease, Ini(), status);
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(lease.Next("QM", 0x50, v), line::CSerialLease::Draw::kIssued);
    EXPECT_EQ(v, noted + i);
    issued.push_back(v);
  }
  EXPECT_EQ(std::set<std::uint32_t>(issued.begin(), issued.end()).size(), issued.size());
}

TEST_F(LineDb, WithTheLeaseThreadHeldUpByTheDatabaseTheDrawsNoteTheirOwnBlocksAndNoneGetsAheadOfTheFile) {
  line::CLineStatus status("test");
  // Not a whole number of blocks: the block noted when this lease ends reaches into the next.
  constexpr std::uint32_t kLease = 8 * line::kNotedAhead + line::kNotedAhead / 2;
  std::vector<std::uint32_t> issued;
  std::uint32_t v = 0;
  line::CSerialLease lease(cluster_->Conninfo(), "A", kLease, Ini(), status);
  lease.Prepare("QM", 0x50);
  ASSERT_TRUE(WaitUntil([&] { return lease.Note().current.left() > 0; }));
  // Each number is noted in the file by the time it is handed out; `paced`: drawn no faster
  // than the lease thread notes.
  auto draw = [&](int count, bool paced) {
    for (int i = 0; i < count; ++i) {
      if (paced) {
        ASSERT_TRUE(NotedMoreThanHalfABlockAhead(lease)) << FileText(Ini());
      }
      ASSERT_EQ(lease.Next("QM", 0x50, v), line::CSerialLease::Draw::kIssued) << issued.size();
      issued.push_back(v);
      ASSERT_TRUE(NoneLeftInFile(issued)) << "draw " << issued.size() - 1;
    }
  };

  // Another session holds the prefix's counter row: the lease thread, asked for the lease ahead
  // once half of this one is used, waits for the row and notes nothing meanwhile.
  CLineConnection holder(cluster_->Conninfo());
  ASSERT_TRUE(holder.Open()) << holder.error();
  ASSERT_TRUE(holder.Exec("BEGIN").ok);
  ASSERT_TRUE(holder.Exec("SELECT next_value FROM serial_counter WHERE prefix = $1 FOR UPDATE", {"QM"}).ok);
  draw(kLease / 2, false);
  auto lease_thread_waits = [&] {
    return Count("SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock'") == 1;
  };
  ASSERT_TRUE(WaitUntil(lease_thread_waits)) << "the lease thread did not ask for the lease ahead";
  const std::uint64_t by_draws = lease.NotedByDraws();
  // At most a block and a half was noted ahead when the lease thread stopped: the draws past
  // it note their own blocks, drawn as fast as they come.
  draw(kLease / 2 - line::kNotedAhead, false);
  EXPECT_GE(lease.NotedByDraws(), by_draws + 2);
  EXPECT_TRUE(lease_thread_waits()) << "the lease thread was held up all along";
  EXPECT_EQ(lease.Note().spare.left(), 0u);

  // Let go: the lease ahead arrives, and the lease thread keeps ahead again, noting into the
  // lease ahead before this one is used up: no draw writes the file.
  ASSERT_TRUE(holder.Exec("COMMIT").ok);
  ASSERT_TRUE(WaitUntil([&] { return lease.Note().spare.left() > 0; }));
  EXPECT_EQ(lease.Note().spare, (line::LeaseRange{0x50 + kLease, 0x50 + 2 * kLease}));
  ASSERT_TRUE(NotedMoreThanHalfABlockAhead(lease));
  const std::uint64_t held_up = lease.NotedByDraws();
  draw(static_cast<int>(2 * line::kNotedAhead), true);
  EXPECT_EQ(lease.NotedByDraws(), held_up);
  ASSERT_EQ(issued.size(), kLease - line::kNotedAhead + 2 * line::kNotedAhead);
  EXPECT_GT(issued.back(), 0x50 + kLease) << "into the lease ahead";
  for (std::size_t i = 0; i < issued.size(); ++i) ASSERT_EQ(issued[i], 0x50 + i);
}

TEST_F(LineDb, SlotsDrawingAtOnceAcrossManyLeasesNeverShareANumberAndTheFileRepeatsNone) {
  constexpr int kSlots = 16, kDraws = 40;
  // Short leases: many are taken, and noted, while the slots draw.
  constexpr std::uint32_t kLease = 3 * line::kNotedAhead / 2;
  line::CLineStatus status("test");
  std::vector<std::vector<std::uint32_t>> drawn(kSlots);
  {
    line::CSerialLease lease(cluster_->Conninfo(), "A", kLease, Ini(), status);
    std::vector<std::thread> slots;
    for (int k = 0; k < kSlots; ++k) {
      slots.emplace_back([&, k] {
        std::uint32_t v = 0;
        for (int d = 0; d < kDraws; ++d) {
          if (lease.Next("QM", 0x50, v) == line::CSerialLease::Draw::kIssued) drawn[k].push_back(v);
          // Spread out, so that draws also fall while a lease ahead is being noted.
          std::this_thread::sleep_for(std::chrono::microseconds(100 * (k % 4)));
        }
      });
    }
    for (std::thread& t : slots) t.join();
    std::vector<std::uint32_t> issued;
    for (const auto& d : drawn) issued.insert(issued.end(), d.begin(), d.end());
    ASSERT_EQ(issued.size(), static_cast<std::size_t>(kSlots * kDraws));
    EXPECT_EQ(std::set<std::uint32_t>(issued.begin(), issued.end()).size(), issued.size());
    EXPECT_TRUE(NoneLeftInFile(issued)) << "a crash now";
  }
  for (const auto& d : drawn) {
    EXPECT_TRUE(std::is_sorted(d.begin(), d.end())) << "each slot's numbers go forward";
  }
}

TEST_F(LineDb, ANoteThatCannotBeWrittenLetsNoNumberOutAndTheDrawsGoOnWhenTheFileCanBeWrittenAgain) {
  line::CLineStatus status("test");
  constexpr std::uint32_t kLease = 8 * line::kNotedAhead;
  std::uint32_t v = 0;
  line::CSerialLease lease(cluster_->Conninfo(), "A", kLease, Ini(), status);
  lease.Prepare("QM", 0x50);
  ASSERT_TRUE(WaitUntil([&] { return lease.Note().current.left() > 0; }));
  const std::string kept = FileText(Ini());
  ASSERT_EQ(FileNote()->current.next, 0x50 + line::kNotedAhead) << kept;

  // A pipe where the settings file was (not a regular file, so no write succeeds, on the lease
  // thread or a draw). The test changes the file by renames only, so that a write of the
  // lease thread's never falls between two steps of the test's.
  ASSERT_EQ(::mkfifo((folder_ / "pipe").c_str(), 0644), 0);
  fs::rename(folder_ / "pipe", Ini());
  for (std::uint32_t i = 0; i < line::kNotedAhead; ++i) {
    ASSERT_EQ(lease.Next("QM", 0x50, v), line::CSerialLease::Draw::kIssued) << "noted before";
    EXPECT_EQ(v, 0x50 + i);
  }
  for (int i = 0; i < 3; ++i) {
    v = 0;
    EXPECT_EQ(lease.Next("QM", 0x50, v), line::CSerialLease::Draw::kNotKept);
    EXPECT_EQ(v, 0u);
  }
  // Nor is another prefix taken up.
  EXPECT_EQ(lease.Next("QN", 0x900, v), line::CSerialLease::Draw::kNotKept);
  EXPECT_EQ(lease.Note().prefix, "QM");

  {
    std::ofstream out(folder_ / "restored", std::ios::binary);
    out << kept;
  }
  fs::rename(folder_ / "restored", Ini());
  ASSERT_EQ(lease.Next("QM", 0x50, v), line::CSerialLease::Draw::kIssued);
  EXPECT_EQ(v, 0x50 + line::kNotedAhead);
  EXPECT_TRUE(NoneLeftInFile({v}));
  // The other prefix now: its own counter, and what was held of this one is given up.
  ASSERT_EQ(lease.Next("QN", 0x900, v), line::CSerialLease::Draw::kIssued);
  EXPECT_EQ(v, 0x900u);
  EXPECT_EQ(FileNote()->prefix, "QN");
  ASSERT_EQ(lease.Next("QM", 0x50, v), line::CSerialLease::Draw::kIssued);
  EXPECT_EQ(v, 0x50 + kLease) << "a new lease after the one given up";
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
  // Appends `n` records of `row` and waits until `sender` has sent them.
  void AppendAndSend(line::CRecordSender& sender, int row, int n) {
    Append(row, n);
    sender.Wake();
    ASSERT_TRUE(sender.Drain(std::chrono::seconds(20)));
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
    AppendAndSend(sender, 1, 10);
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

namespace {

// The serial text of number `v` of prefix "QM", as the IIR table holds it.
std::string SerialOf(std::uint64_t v) {
  char digits[17];
  std::snprintf(digits, sizeof digits, "%08llX", static_cast<unsigned long long>(v));
  return std::string("QM") + digits;
}

// Stores a record of station `station` holding serial number `v`, as the sender does.
void StoreRecordOf(CLineConnection& c, const std::string& station, std::uint64_t v) {
  line::LineRecord r;
  r.station = station;
  r.row = static_cast<std::int32_t>(v % 16) + 1;
  r.ended_at = "2026-12-18T10:00:00+00:00";
  r.started_at = "2026-12-18T09:" + std::to_string(10 + v % 50) + ":00+00:00";
  r.iir_serial = SerialOf(v);
  r.serial = r.iir_serial;
  r.result = "produced";
  ASSERT_TRUE(line::InsertRecord(c, r).ok) << c.error();
}

}  // namespace

TEST_F(LineDb, TheDatabaseRefusesLeasesThatShareANumberAndACounterMovedBackLeasesAfterEveryLease) {
  CLineConnection c(cluster_->Conninfo());
  line::LeaseRange a, b, r;
  ASSERT_EQ(line::TakeLease(c, "A", "QM", 0x100, 16, a), line::LeaseTake::kTaken);
  ASSERT_EQ(line::TakeLease(c, "B", "QM", 0x100, 16, b), line::LeaseTake::kTaken);
  ASSERT_EQ(b, (line::LeaseRange{0x110, 0x120}));
  // The database itself refuses an overlapping lease, whoever writes it.
  const line::LineResult hand = c.Exec(
      "INSERT INTO serial_lease (prefix, first_value, end_value, station) VALUES ('QM', 280, 300, 'X')");
  EXPECT_FALSE(hand.ok);
  EXPECT_TRUE(hand.KeyRefused()) << hand.sqlstate << " " << hand.error;
  // Another prefix may hold the same numbers.
  EXPECT_TRUE(c.Exec("INSERT INTO serial_lease (prefix, first_value, end_value, station)"
                     " VALUES ('QN', 280, 300, 'X')").ok);

  struct Case {
    const char* name;
    std::uint64_t counter;  // where the counter is moved back to by hand
    line::LeaseRange expected;
  } cases[] = {
      {"into the middle of a lease", 0x108, {0x120, 0x130}},
      {"to the first number of a lease", 0x100, {0x130, 0x140}},
      {"to below every lease", 0x10, {0x140, 0x150}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ASSERT_TRUE(c.Exec("UPDATE serial_counter SET next_value = $1::bigint WHERE prefix = 'QM'",
                       {std::to_string(k.counter)}).ok);
    ASSERT_EQ(line::TakeLease(c, "C", "QM", 0x100, 16, r), line::LeaseTake::kTaken) << c.error();
    EXPECT_EQ(r, k.expected);
  }
  EXPECT_EQ(Count("SELECT count(*) FROM serial_lease a JOIN serial_lease b ON a.prefix = b.prefix"
                  " AND a.first_value < b.first_value AND b.first_value < a.end_value"), 0);
  EXPECT_EQ(Count("SELECT next_value FROM serial_counter WHERE prefix = 'QM'"), 0x150)
      << "the counter is past every lease again";
}

TEST_F(LineDb, ARoleWithoutTheRightsIsRefusedAsWhatItIsAndTheGrantsInitPrintsAreEnough) {
  CLineConnection owner(cluster_->Conninfo());
  ASSERT_TRUE(line::ConnectToLine(owner)) << owner.error();
  ASSERT_TRUE(owner.Exec("CREATE ROLE station LOGIN").ok);
  const std::string as_station = cluster_->Conninfo() + " user=station";

  // No rights: the lease is refused, said as a refusal, never as "unreachable".
  line::CLineStatus status("test");
  CLineConnection c(as_station);
  line::LeaseRange r;
  EXPECT_EQ(line::TakeLease(c, "A", "QM", 0x100, 16, r), line::LeaseTake::kRefused);
  EXPECT_TRUE(c.refused()) << c.error();
  EXPECT_NE(c.error().find("permission denied"), std::string::npos) << c.error();
  status.Failed(c, "a lease");
  EXPECT_TRUE(status.reachable());
  EXPECT_EQ(status.TakeNotice(), line::CLineStatus::Notice::kRefused);
  EXPECT_EQ(status.TakeNotice(), line::CLineStatus::Notice::kNone) << "said once";
  // A login the server does not take is a refusal too; a server that is away is not.
  CLineConnection nobody(cluster_->Conninfo() + " user=nosuchrole");
  EXPECT_FALSE(nobody.Open());
  EXPECT_TRUE(nobody.refused()) << nobody.error();
  // Allowed to read the tables but not to lease: refused in the middle of the lease's
  // transaction, and still said as a refusal after its rollback.
  ASSERT_TRUE(owner.Exec("GRANT SELECT ON ALL TABLES IN SCHEMA public TO station").ok);
  EXPECT_EQ(line::TakeLease(c, "A", "QM", 0x100, 16, r), line::LeaseTake::kRefused);
  EXPECT_TRUE(c.refused()) << c.error();
  EXPECT_NE(c.error().find("permission denied for table serial_counter"), std::string::npos) << c.error();

  // With the grants, a station's whole work: the schema read (no DDL), a lease, a record.
  for (const std::string& grant : line::StationGrants("station")) {
    ASSERT_TRUE(owner.Exec(grant.c_str()).ok) << grant << ": " << owner.error();
  }
  CLineConnection granted(as_station);
  ASSERT_EQ(line::TakeLease(granted, "A", "QM", 0x100, 16, r), line::LeaseTake::kTaken) << granted.error();
  EXPECT_EQ(r, (line::LeaseRange{0x100, 0x110}));
  StoreRecordOf(granted, "A", 0x100);
  EXPECT_EQ(line::DatabaseIdentity(granted).size(), 36u);
  // Nor can it change the tables.
  EXPECT_FALSE(granted.Exec("ALTER TABLE serial_lease DROP CONSTRAINT serial_lease_disjoint").ok);

  cluster_->Stop();
  CLineConnection away(as_station);
  EXPECT_FALSE(away.Open());
  EXPECT_FALSE(away.refused()) << away.error();
}

// Numbers a lease draws, `n` of them.
std::vector<std::uint32_t> DrawFrom(line::CSerialLease& lease, int n) {
  std::vector<std::uint32_t> out;
  for (int i = 0; i < n; ++i) {
    std::uint32_t v = 0;
    EXPECT_EQ(lease.Next("QM", 0x50, v), line::CSerialLease::Draw::kIssued) << i;
    out.push_back(v);
  }
  return out;
}

// The numbers one run of station "A" draws from the settings file, leases of 64 (its note
// written at the run's orderly end).
std::vector<std::uint32_t> RunOfA(const std::string& conninfo, const std::string& ini, int n,
                                  const line::CSerialLease::SeenLocally& seen = {}) {
  line::CLineStatus status("test");
  line::CSerialLease lease(conninfo, "A", 64, ini, status, seen);
  return DrawFrom(lease, n);
}

TEST_F(LineDb, ANoteTheDatabaseHasSeenPastOrAnotherStationOrDatabaseOwnsIsNotTrustedAndAFreshLeaseIsTaken) {
  constexpr std::uint32_t kLease = 64;
  struct Case {
    const char* name;
    // What happens between the backup of the settings file and its restore: `issued` holds
    // the numbers drawn since the backup (the station itself is stopped afterwards).
    std::function<void(CLineConnection&, const std::vector<std::uint32_t>& issued)> meanwhile;
    int draws;  // since the backup
    const char* station;  // the station that starts from the restored file
  } cases[] = {
      {"restored backup: the records of the numbers issued since are in the database",
       [](CLineConnection& c, const std::vector<std::uint32_t>& issued) {
         for (const std::uint32_t v : issued) StoreRecordOf(c, "A", v);
       },
       20, "A"},
      {"restored backup: a later lease was taken since (its records not sent yet)",
       [](CLineConnection&, const std::vector<std::uint32_t>&) {}, kLease + 4, "A"},
      {"restored into another database (its identity differs)",
       [](CLineConnection& c, const std::vector<std::uint32_t>&) {
         ASSERT_TRUE(c.Exec("UPDATE line_identity SET id = gen_random_uuid()").ok);
       },
       0, "A"},
      {"a station's folder copied to another station",
       [](CLineConnection&, const std::vector<std::uint32_t>&) {}, 0, "B"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    CLineConnection c(cluster_->Conninfo());
    ASSERT_TRUE(line::ConnectToLine(c)) << c.error();
    ASSERT_TRUE(c.Exec("TRUNCATE serial_lease, serial_counter, run_record").ok);
    fs::remove(Ini());
    line::CLineStatus status("test");
    std::vector<std::uint32_t> issued;
    std::string backup;
    {
      line::CSerialLease lease(cluster_->Conninfo(), "A", kLease, Ini(), status);
      issued = DrawFrom(lease, 3);
      backup = FileText(Ini());
      const std::vector<std::uint32_t> since = DrawFrom(lease, k.draws);
      k.meanwhile(c, since);
      issued.insert(issued.end(), since.begin(), since.end());
    }
    { std::ofstream(Ini(), std::ios::binary | std::ios::trunc) << backup; }
    line::CSerialLease lease(cluster_->Conninfo(), k.station, kLease, Ini(), status);
    const std::vector<std::uint32_t> after = DrawFrom(lease, 4);
    for (const std::uint32_t v : after) {
      EXPECT_EQ(std::count(issued.begin(), issued.end(), v), 0) << v << " issued again";
    }
    EXPECT_GE(after.front(), *std::max_element(issued.begin(), issued.end())) << "a fresh lease";
    std::string why;
    EXPECT_TRUE(lease.TakeDistrust(why));
    EXPECT_NE(why.find("not trusted"), std::string::npos) << why;
    EXPECT_FALSE(lease.TakeDistrust(why)) << "said once";
  }
}

TEST_F(LineDb, AFolderCopiedFromAnotherStationIssuesNoneOfItsNumbersEvenWithTheDatabaseAway) {
  line::CLineStatus status("test");
  RunOfA(cluster_->Conninfo(), Ini(), 3);
  cluster_->Stop();
  line::CSerialLease copied(cluster_->Conninfo(), "B", 64, Ini(), status);
  std::uint32_t v = 0;
  EXPECT_EQ(copied.Next("QM", 0x50, v), line::CSerialLease::Draw::kUnreachable);
  std::string why;
  EXPECT_TRUE(copied.TakeDistrust(why));
  EXPECT_NE(why.find("names the station A"), std::string::npos) << why;
}

// A station set up by copying another's folder and keeping its name: the copy holds the same
// note, so both would go on from it. The copy takes a fresh lease instead.
TEST_F(LineDb, AFolderCopiedWithItsStationNameKeptIssuesNoneOfTheOriginalsNumbers) {
  const std::vector<std::uint32_t> first = RunOfA(cluster_->Conninfo(), Ini(), 3);
  const fs::path copy_folder = folder_ / "copy";
  fs::create_directories(copy_folder);
  fs::copy_file(Ini(), copy_folder / "KVD40RB.INI");
  line::CLineStatus status("test");
  std::vector<std::uint32_t> copied, original;
  std::string why;
  {
    line::CSerialLease copy(cluster_->Conninfo(), "A", 64, (copy_folder / "KVD40RB.INI").string(), status);
    copied = DrawFrom(copy, 4);
    EXPECT_TRUE(copy.TakeDistrust(why));
    EXPECT_NE(why.find("another settings folder"), std::string::npos) << why;
  }
  {
    line::CSerialLease lease(cluster_->Conninfo(), "A", 64, Ini(), status);
    // Its note may now be given up too (the copy's lease is a later one of this station): a
    // gap, never a repeat.
    original = DrawFrom(lease, 4);
  }
  std::vector<std::uint32_t> all = first;
  all.insert(all.end(), copied.begin(), copied.end());
  all.insert(all.end(), original.begin(), original.end());
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end()) << "a number issued twice";
}

TEST_F(LineDb, ANoteOfThisStationAndDatabaseThatNoRecordPassedIsTrustedAndGoesOnWithoutAGap) {
  line::CLineStatus status("test");
  {
    CLineConnection c(cluster_->Conninfo());
    ASSERT_TRUE(c.Open());
    for (const std::uint32_t v : RunOfA(cluster_->Conninfo(), Ini(), 3)) StoreRecordOf(c, "A", v);
  }
  line::CSerialLease lease(cluster_->Conninfo(), "A", 64, Ini(), status);
  EXPECT_EQ(DrawFrom(lease, 2), (std::vector<std::uint32_t>{0x53, 0x54}));
  std::string why;
  EXPECT_FALSE(lease.TakeDistrust(why)) << why;
}

TEST_F(LineDb, NumbersDrawnWhileTheLeaseThreadInstallsTheLeaseAheadStayDrawn) {
  // One block per lease: the first lease is noted whole with it, so the draws below need no
  // note of their own while the lease thread is held with the file's turn.
  constexpr std::uint32_t kLease = line::kNotedAhead;
  line::CLineStatus status("test");
  line::CSerialLease lease(cluster_->Conninfo(), "A", kLease, Ini(), status);
  std::mutex m;
  std::condition_variable cv;
  bool held = false, released = false;
  lease.SetInstallHook([&] {
    std::unique_lock lock(m);
    held = true;
    cv.notify_all();
    // Bounded: should the test fail before it lets go, the lease thread goes on by itself.
    cv.wait_for(lock, std::chrono::seconds(30), [&] { return released; });
  });
  auto release = [&] {
    std::lock_guard lock(m);
    released = true;
    cv.notify_all();
  };
  std::vector<std::uint32_t> issued = DrawFrom(lease, kLease / 2);  // the lease ahead is asked for
  {
    std::unique_lock lock(m);
    if (!cv.wait_for(lock, std::chrono::seconds(20), [&] { return held; })) {
      lock.unlock();
      release();
      FAIL() << "the lease thread never installed the lease ahead";
    }
  }
  // Drawn while the lease ahead is being installed.
  const std::vector<std::uint32_t> meanwhile = DrawFrom(lease, 4);
  issued.insert(issued.end(), meanwhile.begin(), meanwhile.end());
  release();
  ASSERT_TRUE(WaitUntil([&] { return lease.Note().spare.left() > 0; }));
  const std::vector<std::uint32_t> after = DrawFrom(lease, kLease);
  issued.insert(issued.end(), after.begin(), after.end());
  EXPECT_EQ(std::set<std::uint32_t>(issued.begin(), issued.end()).size(), issued.size())
      << "a number drawn during the install was issued again";
  EXPECT_TRUE(NoneLeftInFile(issued));
  lease.SetInstallHook({});
}

namespace {

// The month's record file the sender's tests write.
fs::path MonthFile(const fs::path& folder) {
  for (const auto& e : fs::directory_iterator(folder)) {
    if (e.path().extension() == ".csv") return e.path();
  }
  return {};
}

}  // namespace

TEST_F(LineSender, AMonthFileMovedReplacedOrCutShorterIsSentFromItsStartAndToldOnce) {
  struct Case {
    const char* name;
    // Done to the month file after its first 10 records were sent; then 3 records are added.
    std::function<void(const fs::path& file)> act;
    long long stored;  // in the end
  } cases[] = {
      {"archived mid-month: a new file grows in its place",
       [](const fs::path& file) {
         fs::rename(file, file.parent_path() / "archived.csv.old");
       },
       13},
      {"replaced by a longer file (restored from elsewhere)",
       [this](const fs::path& file) {
         fs::rename(file, file.parent_path() / "elsewhere.old");
         Append(2, 12);  // a file of its own, longer than the offset sent
       },
       25},
      {"cut shorter in place",
       [](const fs::path& file) {
         const std::string text = FileText(file.string());
         std::size_t at = 0;
         for (int lines = 0; lines < 3; ++lines) at = text.find('\n', at) + 1;  // header, 2 records
         fs::resize_file(file, at);
       },
       13},
      {"an acknowledgement of an older station (offset only) past the file's end",
       [](const fs::path& file) {
         fs::rename(file, file.parent_path() / "archived.csv.old");
         std::ofstream(station::CCsvJournal::SentFileOf(file)) << "999999\n";
       },
       13},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    CLineConnection c(cluster_->Conninfo());
    if (line::ConnectToLine(c)) c.Exec("TRUNCATE run_record");
    for (const auto& e : fs::directory_iterator(folder_)) fs::remove(e.path());
    station::CCsvJournal journal(folder_, "A");
    line::CLineStatus status("test");
    line::CRecordSender sender(cluster_->Conninfo(), journal, status);
    AppendAndSend(sender, 1, 10);
    ASSERT_EQ(Stored(), 10);
    EXPECT_FALSE(journal.TakeFinding());
    k.act(MonthFile(folder_));
    AppendAndSend(sender, 3, 3);
    EXPECT_EQ(Stored(), k.stored);
    EXPECT_TRUE(journal.Unsent(10).empty());
    EXPECT_TRUE(journal.TakeFinding());
    EXPECT_FALSE(journal.TakeFinding()) << "told once";
    // The file goes on as usual from there.
    AppendAndSend(sender, 4, 2);
    EXPECT_EQ(Stored(), k.stored + 2);
    EXPECT_FALSE(journal.TakeFinding());
  }
}

TEST_F(LineSender, ALineCutShortByACrashIsClosedAndSetAsideAndNeverSentAsARecord) {
  Append(1, 2);
  const fs::path file = MonthFile(folder_);
  // A whole record's line, cut inside its last field: it would read as a record.
  station::ProductionRecord r;
  r.row = 7;
  r.start_ms = 1'700'000'000'000;
  r.station = "A";
  r.result = station::RunResult::kProduced;
  r.iir_serial = "QM00000123";
  const std::string whole = station::RecordLine(r, station::RecordColumns::kLine);
  const std::string cut = whole.substr(0, whole.find("QM00000123") + 6);
  ASSERT_TRUE(station::RecordFromFields(station::ParseCsv(cut)[0]).has_value())
      << "the cut line has the fields of a record";
  { std::ofstream(file, std::ios::binary | std::ios::app) << cut; }
  station::CCsvJournal journal(folder_, "A");
  line::CLineStatus status("test");
  line::CRecordSender sender(cluster_->Conninfo(), journal, status);
  sender.Wake();
  ASSERT_TRUE(sender.Drain(std::chrono::seconds(20)));
  EXPECT_EQ(Stored(), 2) << "the unfinished line is not taken";
  Append(2, 2);  // closes the cut line
  EXPECT_NE(FileText(file.string()).find(cut + "\r\n"), std::string::npos) << "what was there stays";
  sender.Wake();
  ASSERT_TRUE(sender.Drain(std::chrono::seconds(20)));
  EXPECT_EQ(Stored(), 4);
  EXPECT_EQ(Count("SELECT count(*) FROM run_record WHERE iir_serial LIKE 'QM0000%'"), 0)
      << "the cut serial was never stored";
  EXPECT_TRUE(journal.Unsent(10).empty());
}

TEST_F(LineSender, AConnectionLostWhileRecordsGoOneByOneAcknowledgesNoneThatWasNotStored) {
  CLineConnection c(cluster_->Conninfo());
  ASSERT_TRUE(line::ConnectToLine(c)) << c.error();
  // Row 5 is refused, so the batch is refused and its records go one by one; the first time
  // row 7 goes, the server drops the connection in the middle of the statement.
  ASSERT_TRUE(c.Exec("ALTER TABLE run_record ADD CONSTRAINT refuse_row_5 CHECK (row_no <> 5)").ok);
  ASSERT_TRUE(c.Exec("CREATE SEQUENCE drops").ok);
  ASSERT_TRUE(c.Exec("CREATE FUNCTION drop_once() RETURNS trigger LANGUAGE plpgsql AS $$"
                     " BEGIN"
                     "  IF NEW.row_no = 7 AND nextval('drops') = 1 THEN"
                     "   PERFORM pg_terminate_backend(pg_backend_pid()); PERFORM pg_sleep(5);"
                     "  END IF;"
                     "  RETURN NEW;"
                     " END $$").ok) << c.error();
  ASSERT_TRUE(c.Exec("CREATE TRIGGER drop_once BEFORE INSERT ON run_record"
                     " FOR EACH ROW EXECUTE FUNCTION drop_once()").ok) << c.error();
  for (int row = 1; row <= 10; ++row) Append(row, 1);
  station::CCsvJournal journal(folder_, "A");
  line::CLineStatus status("test");
  line::CRecordSender sender(cluster_->Conninfo(), journal, status);
  sender.Wake();
  ASSERT_TRUE(WaitUntil([&] { return Count("SELECT last_value FROM drops") >= 1; }))
      << "row 7 was never sent alone";
  // Sent again after the drop: every record but the refused one is stored, and only then is
  // the journal done.
  ASSERT_TRUE(WaitUntil([&] { return Stored() == 9; })) << Stored();
  ASSERT_TRUE(sender.Drain(std::chrono::seconds(20)));
  EXPECT_EQ(Stored(), 9);
  EXPECT_EQ(Count("SELECT count(*) FROM run_record WHERE row_no = 5"), 0);
  EXPECT_TRUE(journal.Unsent(10).empty());
}

TEST_F(LineDb, ALeaseTheDatabaseLostIsNotedThereAgainFromTheNoteSoNoStationLeasesItsNumbers) {
  line::CLineStatus status("test");
  RunOfA(cluster_->Conninfo(), Ini(), 3);
  // The database restored from a backup older than the lease: neither the lease nor the
  // counter's move are there.
  CLineConnection c(cluster_->Conninfo());
  ASSERT_TRUE(c.Open());
  ASSERT_TRUE(c.Exec("TRUNCATE serial_lease, serial_counter").ok);
  line::CSerialLease lease(cluster_->Conninfo(), "A", 64, Ini(), status);
  EXPECT_EQ(DrawFrom(lease, 2), (std::vector<std::uint32_t>{0x53, 0x54})) << "the note goes on";
  std::string why;
  EXPECT_FALSE(lease.TakeDistrust(why)) << why;
  EXPECT_EQ(Count("SELECT count(*) FROM serial_lease WHERE station = 'A' AND first_value <= 83 AND end_value = 144"), 1);
  // Another station leases after it, not into it.
  line::LeaseRange other;
  ASSERT_EQ(line::TakeLease(c, "B", "QM", 0x50, 8, other), line::LeaseTake::kTaken);
  EXPECT_GE(other.next, 0x90u);
}

TEST_F(LineDb, ASettingsFileRestoredWhileTheDatabaseIsAwayIssuesNoneOfTheNumbersTheStationsOwnRecordHolds) {
  line::CLineStatus status("test");
  station::CCsvJournal journal(folder_, "A");
  auto seen = [&](const std::string& first, const std::string& last) {
    return journal.HoldsSerialBetween(first, last);
  };
  std::vector<std::uint32_t> issued = RunOfA(cluster_->Conninfo(), Ini(), 3, seen);
  const std::string backup = FileText(Ini());  // between two runs of the station
  const std::vector<std::uint32_t> since = RunOfA(cluster_->Conninfo(), Ini(), 5, seen);
  issued.insert(issued.end(), since.begin(), since.end());
  // The station's production record of those disks, as its runs wrote it.
  station::CRecordFile records(folder_, station::SystemTime, station::RecordColumns::kLine);
  for (const std::uint32_t v : issued) {
    station::ProductionRecord r;
    r.row = 1;
    r.start_ms = 1'800'000'000'000 + v;
    r.station = "A";
    r.result = station::RunResult::kProduced;
    r.iir_serial = SerialOf(v);
    ASSERT_TRUE(records.Append(r).written);
  }
  cluster_->Stop();
  { std::ofstream(Ini(), std::ios::binary | std::ios::trunc) << backup; }
  line::CSerialLease lease(cluster_->Conninfo(), "A", 64, Ini(), status, seen);
  std::uint32_t v = 0;
  EXPECT_EQ(lease.Next("QM", 0x50, v), line::CSerialLease::Draw::kUnreachable)
      << std::hex << v << " issued from the restored note";
  std::string why;
  EXPECT_TRUE(lease.TakeDistrust(why));
  EXPECT_NE(why.find("own production record"), std::string::npos) << why;
  // Back: a fresh lease, after the one the note named.
  ASSERT_TRUE(cluster_->Start());
  ASSERT_EQ(lease.Next("QM", 0x50, v), line::CSerialLease::Draw::kIssued);
  EXPECT_GE(v, 0x90u);
}
