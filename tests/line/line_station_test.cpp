// Stations of a line, as the operator runs them: qm7140-console processes on simulated disks
// against a real PostgreSQL server, and qm7140-line on what they produced.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <sys/stat.h>

#include "engine/sim_disks.h"
#include "line/line_connection.h"
#include "line/serial_lease.h"
#include "line/pg_cluster.h"
#include "station/console_install.h"
#include "station/production_record.h"

namespace {

namespace fs = std::filesystem;
using engine_test::SimDisks;
using line_test::PgCluster;
using station_test::ConsoleInstall;

// Disks large enough for every stage of the new-flash sequence.
constexpr char kDiskOptions[] = "--blocks 128 --block-sectors 256";
constexpr char kPassword[] = "geheim-7140";
constexpr char kUnreachable[] = "生产线数据库无法连接，记录暂存本地，生产继续。";
constexpr char kBack[] = "生产线数据库已恢复连接。";
constexpr char kLeaseUsedUp[] = "序列号已用完，生产线数据库无法连接！";

std::string Settings(const PgCluster& db, const std::string& station, int lease) {
  return "[KVD40RB_IIR]\nSCAN_GRADE=3\nV_NAME=Prod\nP_NAME=Maker\n"
         "[SYSTEM]\nSERIALOPNO=2\nPREFIXNO=QM\nSTARENO=00000100\n"
         "[LINE]\nDATABASE=" + db.Conninfo() + " password=" + kPassword + "\nSTATION=" + station +
         "\nLEASE=" + std::to_string(lease) + "\n";
}

// Points the console of `install` at the simulator folder of `sim` (its kestrel.ini; the
// variables of the test process would name the last folder made for every console).
void UseSimulator(const ConsoleInstall& install, const SimDisks& sim) {
  ::unsetenv("KESTREL_BACKEND");
  ::unsetenv("KESTREL_SIM_DIR");
  std::ofstream(install.Dir() / "kestrel.ini") << "BACKEND=sim\nSIM_DIR=" << sim.dir().string() << "\n";
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The serial the IIR block of disk `n` holds, exported by kestrel-sim (its NUL bytes left out).
std::string ExportedSerial(const SimDisks& sim, int n) {
  const fs::path file = sim.dir() / ("iir-" + std::to_string(n) + ".bin");
  const std::string command = SimDisks::Tool() + " --dir '" + sim.dir().string() + "' export " +
                              std::to_string(n) + " --iir '" + file.string() + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return "(no export)";
  std::string bytes = ConsoleInstall::ReadAll(file);
  if (bytes.size() < 123) return "(short export)";
  std::string serial = bytes.substr(107, 16);
  std::erase(serial, '\0');
  return serial;
}

// Rows of a query, each row's columns joined by "|".
std::vector<std::string> Query(const PgCluster& db, const char* sql) {
  line::CLineConnection c(db.Conninfo());
  EXPECT_TRUE(c.Open()) << c.error();
  const line::LineResult r = c.Exec(sql);
  EXPECT_TRUE(r.ok) << r.error;
  std::vector<std::string> rows;
  for (std::size_t i = 0; i < r.rows.size(); ++i) {
    std::string row;
    for (std::size_t k = 0; k < r.rows[i].size(); ++k) row += (k ? "|" : "") + r.Text(i, k);
    rows.push_back(row);
  }
  return rows;
}

// qm7140-line with `args`; its output, error output and status.
struct ToolRun {
  int status = -1;
  std::string out, err;
};
ToolRun LineTool(const fs::path& work, const std::string& args) {
  const fs::path out = work / "tool.out", err = work / "tool.err";
  const std::string command = "timeout 60 '" + std::string(QM_BIN_DIR) + "/qm7140-line' " + args +
                              " > '" + out.string() + "' 2> '" + err.string() + "'";
  const int status = std::system(command.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ConsoleInstall::ReadAll(out),
          ConsoleInstall::ReadAll(err)};
}

class LineStations : public ::testing::Test {
 protected:
  void SetUp() override {
    QM_REQUIRE_POSTGRES();
    db_ = std::make_unique<PgCluster>();
    ASSERT_TRUE(db_->initialised() && db_->Start()) << "see " << db_->dir() / "server.log";
  }
  std::string DatabaseArg() const { return "--database '" + db_->Conninfo() + "'"; }
  std::unique_ptr<PgCluster> db_;
};

TEST_F(LineStations, FourStationsAtOnceIssueSixtyFourDistinctSerialsEachInItsDiskAndInTheDatabaseOnce) {
  constexpr int kStations = 4, kDisks = 16;
  std::vector<std::unique_ptr<SimDisks>> sims;
  std::vector<std::unique_ptr<ConsoleInstall>> consoles;
  for (int s = 0; s < kStations; ++s) {
    sims.push_back(std::make_unique<SimDisks>());
    for (int d = 0; d < kDisks; ++d) ASSERT_GT(sims[s]->Plug(kDiskOptions), 0);
    consoles.push_back(std::make_unique<ConsoleInstall>());
    consoles[s]->WriteIni(Settings(*db_, "ST" + std::to_string(s + 1), 8));
  }
  std::vector<std::string> outs(kStations), errs(kStations);
  std::vector<int> statuses(kStations, -1);
  std::vector<std::thread> threads;
  for (int s = 0; s < kStations; ++s) UseSimulator(*consoles[s], *sims[s]);
  for (int s = 0; s < kStations; ++s) {
    threads.emplace_back([&, s] { statuses[s] = consoles[s]->Run("start\nwait\nexit\n", outs[s], &errs[s]); });
  }
  for (std::thread& t : threads) t.join();

  std::set<std::string> serials;
  std::map<std::string, std::set<std::string>> exported;  // station: its disks' serials
  for (int s = 0; s < kStations; ++s) {
    SCOPED_TRACE("station " + std::to_string(s + 1));
    ASSERT_EQ(statuses[s], 0) << outs[s] << errs[s];
    EXPECT_EQ(Count(outs[s], "写入磁盘信息失败！"), 0) << outs[s];
    EXPECT_EQ(Count(outs[s] + errs[s], kPassword), 0) << "the password is never shown";
    for (int d = 1; d <= kDisks; ++d) {
      const std::string serial = ExportedSerial(*sims[s], d);
      EXPECT_EQ(serial.substr(0, 2), "QM");
      serials.insert(serial);
      exported["ST" + std::to_string(s + 1)].insert(serial);
    }
  }
  EXPECT_EQ(serials.size(), static_cast<std::size_t>(kStations * kDisks)) << "no serial twice";

  const std::vector<std::string> rows = Query(*db_, "SELECT station, iir_serial, serial, result FROM run_record");
  EXPECT_EQ(rows.size(), static_cast<std::size_t>(kStations * kDisks)) << "every run once";
  std::map<std::string, std::set<std::string>> stored;
  for (const std::string& row : rows) {
    std::istringstream in(row);
    std::string station, iir_serial, serial, result;
    std::getline(in, station, '|');
    std::getline(in, iir_serial, '|');
    std::getline(in, serial, '|');
    std::getline(in, result, '|');
    EXPECT_EQ(result, "produced");
    EXPECT_EQ(serial, iir_serial) << "the serial read back is the one programmed";
    stored[station].insert(iir_serial);
  }
  EXPECT_EQ(stored, exported);
  // Leases of the line never overlap.
  const std::vector<std::string> overlaps = Query(*db_,
      "SELECT count(*) FROM serial_lease a JOIN serial_lease b ON a.prefix = b.prefix"
      " AND a.first_value < b.first_value AND b.first_value < a.end_value");
  EXPECT_EQ(overlaps, (std::vector<std::string>{"0"}));

  // The line's view of that day, and where each disk was made.
  const ToolRun report = LineTool(db_->dir(), DatabaseArg() + " report");
  ASSERT_EQ(report.status, 0) << report.err;
  struct ReportCase {
    const char* name;
    const char* figures;  // produced failed erase scan fact format verify unfinished yield
  } report_cases[] = {
      {"ST1", "16 0 0 0 0 0 0 0 100.0%"}, {"ST2", "16 0 0 0 0 0 0 0 100.0%"},
      {"ST3", "16 0 0 0 0 0 0 0 100.0%"}, {"ST4", "16 0 0 0 0 0 0 0 100.0%"},
      {"line", "64 0 0 0 0 0 0 0 100.0%"},
  };
  std::map<std::string, std::string> figures;
  std::istringstream lines(report.out);
  for (std::string l; std::getline(lines, l);) {
    std::istringstream words(l);
    std::string name, word, rest;
    words >> name;
    while (words >> word) rest += (rest.empty() ? "" : " ") + word;
    figures[name] = rest;
  }
  for (const ReportCase& c : report_cases) EXPECT_EQ(figures[c.name], c.figures) << c.name << "\n" << report.out;
  const ToolRun other_day = LineTool(db_->dir(), DatabaseArg() + " report --day 2001-02-03");
  EXPECT_NE(other_day.out.find("line                         0       0"), std::string::npos) << other_day.out;

  struct FindCase {
    std::string serial;
    int status;
    std::string station;  // expected in the answer ("" for none)
  };
  std::vector<FindCase> find_cases = {{"QMFFFFFFFF", 1, ""}, {"", 2, ""}, {"''", 2, ""}};
  for (const auto& [station, set] : exported) find_cases.push_back({*set.begin(), 0, station});
  // In any case: the serial as the operator types it, small letters and all.
  std::string lower = *exported.begin()->second.rbegin();
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  find_cases.push_back({lower, 0, exported.begin()->first});
  for (const FindCase& c : find_cases) {
    SCOPED_TRACE(c.serial);
    const ToolRun found = LineTool(db_->dir(), DatabaseArg() + " find " +
                                                   (c.serial.empty() || c.serial == "''" ? c.serial : "'" + c.serial + "'"));
    EXPECT_EQ(found.status, c.status) << found.err;
    if (c.station.empty()) continue;
    std::string upper = c.serial;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_NE(found.out.find("serial: " + upper + "\nstation: " + c.station + "\nrow: "), std::string::npos) << found.out;
    EXPECT_NE(found.out.find("firmware: QM7140SECRAUTO  RuzUD202\ncapacity: "), std::string::npos) << found.out;
    EXPECT_NE(found.out.find("bad blocks: 0\nresult: produced\n"), std::string::npos) << found.out;
  }

  // The month's export holds every run, with the columns of the station's record.
  char month[8];
  const std::time_t now = std::time(nullptr);
  std::strftime(month, sizeof month, "%Y-%m", std::localtime(&now));
  const ToolRun exported_csv = LineTool(db_->dir(), DatabaseArg() + " export --month " + month);
  ASSERT_EQ(exported_csv.status, 0) << exported_csv.err;
  const auto csv = station::ParseCsv(exported_csv.out);
  ASSERT_EQ(csv.size(), static_cast<std::size_t>(1 + kStations * kDisks));
  EXPECT_EQ(csv[0], station::ParseCsv(station::RecordHeaderLine(station::RecordColumns::kLine))[0]);
}

// A console that runs while the test talks to it (at most three minutes).
class LiveConsole {
 public:
  explicit LiveConsole(const ConsoleInstall& install) : out_(install.Dir() / "live-output.txt") {
    const std::string command = "timeout -k 5 180 '" + (install.Dir() / "qm7140-console").string() +
                                "' > '" + out_.string() + "' 2>&1";
    in_ = ::popen(command.c_str(), "w");
  }
  ~LiveConsole() { Finish(""); }
  void Send(const std::string& lines) {
    std::fputs(lines.c_str(), in_);
    std::fflush(in_);
  }
  // Waits (at most 60 s) until the output holds `text` `times` times.
  bool WaitFor(const std::string& text, int times = 1) {
    for (int i = 0; i < 1200; ++i) {
      if (Count(Output(), text) >= times) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  int Finish(const std::string& lines) {
    if (in_ == nullptr) return -1;
    Send(lines);
    const int status = ::pclose(in_);
    in_ = nullptr;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string Output() const { return ConsoleInstall::ReadAll(out_); }

 private:
  fs::path out_;
  std::FILE* in_ = nullptr;
};

TEST_F(LineStations, WithTheServerAwayTheLeaseRunsOutSlotsFailWithTheTextAndAllGoesOnWhenItIsBack) {
  constexpr int kDisks = 8, kLease = 4;
  SimDisks sim;
  for (int d = 0; d < kDisks; ++d) ASSERT_GT(sim.Plug(kDiskOptions), 0);
  ConsoleInstall install;
  install.WriteIni(Settings(*db_, "ST9", kLease));
  UseSimulator(install, sim);
  LiveConsole console(install);
  // The station takes its first lease as it starts.
  for (int i = 0; i < 600 && ConsoleInstall::ReadAll(install.Ini()).find("LEASED=") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The lease [256, 260), noted with its first block (here the whole of it), and whose it is:
  // the database's identity, the station ("ST9" in hexadecimal) and the settings folder.
  const std::string identity = Query(*db_, "SELECT id FROM line_identity").at(0);
  const std::string folder = line::FolderIdentity(fs::path(install.Ini()).parent_path().string());
  ASSERT_FALSE(folder.empty());
  ASSERT_NE(ConsoleInstall::ReadAll(install.Ini()).find("LEASED=@" + identity + ",535439,F" + folder + ",260,260,0,0,QM\n"),
            std::string::npos)
      << ConsoleInstall::ReadAll(install.Ini());

  db_->Stop();
  console.Send("start\nwait\nstats\n");
  ASSERT_TRUE(console.WaitFor("生产信息")) << console.Output();
  std::string out = console.Output();
  // Each refused slot shows the refusal, then the stage's text, then the refusal again as its
  // last text.
  EXPECT_EQ(Count(out, kLeaseUsedUp), 2 * (kDisks - kLease)) << out;
  EXPECT_EQ(Count(out, "写入磁盘信息失败！"), kDisks - kLease) << out;
  EXPECT_EQ(Count(out, "日生产量( 个 )：" + std::to_string(kLease) + "\n"), 1) << out;

  ASSERT_TRUE(db_->Start());
  ASSERT_TRUE(console.WaitFor(kBack)) << console.Output();
  // The second round: every row again, each confirmed (its disk has had a run).
  std::string again;
  for (int row = 1; row <= kDisks; ++row) again += "again " + std::to_string(row) + "\n";
  console.Send(again + "wait\n");
  ASSERT_EQ(console.Finish("exit\n"), 0) << console.Output();
  out = console.Output();
  EXPECT_EQ(Count(out, kUnreachable), 1) << out;
  EXPECT_EQ(Count(out, kBack), 1) << out;
  EXPECT_EQ(Count(out, kLeaseUsedUp), 2 * (kDisks - kLease)) << "the second round got its serials\n" << out;
  EXPECT_EQ(Count(out, kPassword), 0);

  // Every run of both rounds is in the database once: the runs of the first round were sent
  // when the server was back.
  EXPECT_EQ(Query(*db_, "SELECT result, count(*) FROM run_record GROUP BY result ORDER BY result"),
            (std::vector<std::string>{"fact|4", "produced|12"}));
  EXPECT_EQ(Query(*db_, "SELECT count(DISTINCT iir_serial) FROM run_record WHERE result = 'produced'"),
            (std::vector<std::string>{"12"}));
  EXPECT_EQ(Query(*db_, "SELECT count(*) FROM run_record WHERE result = 'fact' AND iir_serial = ''"),
            (std::vector<std::string>{"4"}))
      << "a slot that got no serial programmed none";
  EXPECT_EQ(Query(*db_, "SELECT DISTINCT last_text FROM run_record WHERE result = 'fact'"),
            (std::vector<std::string>{kLeaseUsedUp}))
      << "the record says why: the refusal is the row's last text";
  // The disks hold the second round's serials, all new.
  std::set<std::string> disks;
  for (int d = 1; d <= kDisks; ++d) disks.insert(ExportedSerial(sim, d));
  EXPECT_EQ(disks.size(), static_cast<std::size_t>(kDisks));
  const std::vector<std::string> first_round = Query(*db_,
      "SELECT iir_serial FROM run_record WHERE result = 'produced' ORDER BY iir_serial LIMIT 4");
  for (const std::string& s : first_round) EXPECT_EQ(disks.count(s), 0u) << s;

  const ToolRun report = LineTool(db_->dir(), DatabaseArg() + " report");
  EXPECT_NE(report.out.find("ST9                         12       4      0      0      4       0       0           0   75.0%"),
            std::string::npos) << report.out;
}

}  // namespace

TEST_F(LineStations, AStationRoleWithOnlyTheGrantsInitPrintsProducesAndThePasswordIsNeverShownNorLeftReadable) {
  // The owner sets the line up; the station works as a role of its own.
  const ToolRun init = LineTool(db_->dir(), DatabaseArg() + " init --grant station");
  ASSERT_EQ(init.status, 0) << init.err;
  line::CLineConnection owner(db_->Conninfo());
  ASSERT_TRUE(owner.Open()) << owner.error();
  ASSERT_TRUE(owner.Exec("CREATE ROLE station LOGIN PASSWORD 'geheim-7140'").ok);
  std::istringstream grants(init.out);
  int granted = 0;
  for (std::string l; std::getline(grants, l);) {
    if (l.rfind("GRANT ", 0) != 0) continue;
    ASSERT_TRUE(owner.Exec(l.c_str()).ok) << l << ": " << owner.error();
    ++granted;
  }
  EXPECT_GE(granted, 3) << init.out;

  constexpr int kDisks = 4;
  SimDisks sim;
  for (int d = 0; d < kDisks; ++d) ASSERT_GT(sim.Plug(kDiskOptions), 0);
  ConsoleInstall install;
  std::string ini = Settings(*db_, "ST5", 8);
  const std::string owner_user = "user=" + std::string(PgCluster::kUser);
  ini.replace(ini.find(owner_user), owner_user.size(), "user=station");
  install.WriteIni(ini);
  ::chmod(install.Ini().c_str(), 0644);
  UseSimulator(install, sim);
  std::string out, err;
  ASSERT_EQ(install.Run("start\nwait\nexit\n", out, &err), 0) << out << err;
  EXPECT_EQ(Count(out + err, kPassword), 0);
  EXPECT_EQ(Count(out + err, "拒绝"), 0) << out << err;
  EXPECT_EQ(Query(*db_, "SELECT count(*) FROM run_record WHERE result = 'produced' AND station = 'ST5'"),
            (std::vector<std::string>{std::to_string(kDisks)}));
  struct stat st {};
  ASSERT_EQ(::stat(install.Ini().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the settings file holds the password";

  // A password on the command line is refused, and not shown.
  const ToolRun with_password = LineTool(db_->dir(), "--database '" + db_->Conninfo() + " password=" + kPassword + "' report");
  EXPECT_EQ(with_password.status, 2);
  EXPECT_NE(with_password.err.find("pgpass"), std::string::npos) << with_password.err;
  EXPECT_EQ(Count(with_password.out + with_password.err, kPassword), 0);

  // A connection string libpq cannot read: the station goes on alone-and-unreachable, and no
  // output holds the password.
  // (libpq's own message about such a URI quotes it whole.)
  const std::string broken = std::string("DATABASE=postgresql://station:") + kPassword + "@[localhost/postgres";
  std::string text = ConsoleInstall::ReadAll(install.Ini());
  const std::size_t at = text.find("DATABASE=");
  text.replace(at, text.find('\n', at) - at, broken);
  install.WriteIni(text);
  ASSERT_EQ(install.Run("start\nwait\nexit\n", out, &err), 0) << out << err;
  EXPECT_EQ(Count(out + err, kPassword), 0) << out << err;
  EXPECT_NE((out + err).find(kUnreachable), std::string::npos) << out << err;
}
