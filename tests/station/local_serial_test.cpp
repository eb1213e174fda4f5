// The incrementing serial of a station alone: never handed out twice on one station for one
// prefix, whatever happens to MONTH or to the program.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <stdlib.h>

#include "config/profile.h"
#include "config/station_config.h"
#include "flash/iir_builder.h"
#include "station/local_serial.h"

namespace {

namespace fs = std::filesystem;

class LocalSerial : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qm-serial-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    ini_ = (dir_ / "KVD40RB.INI").string();
    std::ofstream(ini_) << "[SYSTEM]\nSERIALOPNO=2\n";
    c_.SERIALOPNO = 2;
    c_.PREFIXNO = platform::GbkText("QM");
    c_.STARENO = platform::GbkText("00000100");
    flash::SerialCounter.store(0);  // a start of the program
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::vector<std::uint32_t> Draw(station::CLocalSerial& s, int n) {
    std::vector<std::uint32_t> out;
    for (int i = 0; i < n; ++i) {
      std::uint32_t v = 0;
      platform::GbkText refusal;
      EXPECT_TRUE(s.NextSerialNumber(c_, v, refusal)) << refusal.ToUtf8Lossy();
      out.push_back(v);
    }
    return out;
  }
  std::string FileText() const {
    std::ifstream in(ini_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path dir_;
  std::string ini_;
  config::StationConfig c_;
};

TEST_F(LocalSerial, NoNumberIsHandedOutTwiceAfterACrashARestartOrANewMonthAndAPassOnIsSaidOnce) {
  struct Step {
    const char* name;
    std::int32_t month;  // MONTH at this start
    bool crash;          // the program dies: the file stays as it was while it ran
    int draws;
  } steps[] = {
      {"first start", 0, false, 10},
      {"restart, MONTH not stored (close box before the fix, power loss)", 0, true, 10},
      {"restart after the crash", 0, false, 5},
      {"the exit stored MONTH: the formula is right again", 25, false, 3},
      {"a new month: MONTH=0", 0, false, 3},
  };
  std::vector<std::uint32_t> issued;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    c_.MONTH = step.month;
    flash::SerialCounter.store(0);
    std::string while_running;
    std::vector<std::uint32_t> drawn;
    {
      station::CLocalSerial serial(ini_);
      drawn = Draw(serial, step.draws);
      while_running = FileText();
      if (step.month == 0 && !issued.empty()) {
        const std::optional<platform::GbkText> notice = serial.TakeNotice();
        ASSERT_TRUE(notice.has_value()) << "the formula's numbers were issued before: said";
        EXPECT_EQ(notice->ToUtf8Lossy(), station::SerialPassedOnText().ToUtf8Lossy() +
                                             "QM" + [&] {
                                               char d[9];
                                               std::snprintf(d, sizeof d, "%08X", drawn.front());
                                               return std::string(d);
                                             }());
        EXPECT_FALSE(serial.TakeNotice().has_value()) << "once";
      }
    }
    if (step.crash) std::ofstream(ini_, std::ios::binary | std::ios::trunc) << while_running;
    for (const std::uint32_t v : drawn) {
      EXPECT_EQ(std::count(issued.begin(), issued.end(), v), 0) << std::hex << v << " again";
      issued.push_back(v);
    }
  }
  // A clean end leaves no gap; a crash skips at most the block noted ahead.
  std::vector<std::uint32_t> sorted = issued;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted.front(), 0x100u);
  EXPECT_LE(sorted.back() - sorted.front() + 1, issued.size() + station::kLocalNotedAhead);
  // The formula's numbers when they are new: STARENO + MONTH + the count.
  EXPECT_EQ(std::vector<std::uint32_t>(issued.begin(), issued.begin() + 10),
            (std::vector<std::uint32_t>{0x100, 0x101, 0x102, 0x103, 0x104, 0x105, 0x106, 0x107, 0x108, 0x109}));
}

TEST_F(LocalSerial, EachPrefixHasItsOwnPositionAndANoteThatCannotBeWrittenIssuesNothing) {
  {
    station::CLocalSerial serial(ini_);
    EXPECT_EQ(Draw(serial, 2), (std::vector<std::uint32_t>{0x100, 0x101}));
    c_.PREFIXNO = platform::GbkText("QN");
    EXPECT_EQ(Draw(serial, 1), (std::vector<std::uint32_t>{0x102}));
  }
  c_.PREFIXNO = platform::GbkText("QM");
  flash::SerialCounter.store(0);
  station::CLocalSerial serial(ini_);
  EXPECT_EQ(Draw(serial, 1), (std::vector<std::uint32_t>{0x102}));
  EXPECT_NE(FileText().find(station::CLocalSerial::KeyOf("QN") + "=259\n"), std::string::npos) << FileText();
  // Past the block noted ahead, with the settings file unwritable (a folder in its place).
  fs::rename(ini_, dir_ / "kept");
  fs::create_directory(ini_);
  std::uint32_t v = 0;
  platform::GbkText refusal;
  for (std::uint64_t i = 0; i + 1 < station::kLocalNotedAhead; ++i) {
    ASSERT_TRUE(serial.NextSerialNumber(c_, v, refusal)) << i;
  }
  EXPECT_FALSE(serial.NextSerialNumber(c_, v, refusal));
  EXPECT_FALSE(refusal.empty());
  fs::remove(ini_);
  fs::rename(dir_ / "kept", ini_);
}

}  // namespace
