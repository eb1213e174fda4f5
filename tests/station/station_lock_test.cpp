#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/system.h"
#include "station/station_lock.h"

namespace station {
namespace {

namespace fs = std::filesystem;

class StationLockTest : public ::testing::Test {
 protected:
  StationLockTest() {
    for (fs::path* dir : {&one_, &other_}) {
      std::string pattern = (platform::TempDirectory() / "qm-lock-XXXXXX").string();
      if (::mkdtemp(pattern.data()) != nullptr) *dir = pattern;
    }
  }
  ~StationLockTest() override {
    std::error_code ec;
    fs::remove_all(one_, ec);
    fs::remove_all(other_, ec);
  }
  std::string Ini(const fs::path& dir) const { return (dir / "KVD40RB.INI").string(); }
  fs::path one_, other_;
};

TEST_F(StationLockTest, OneStationPerSettingsFolderWhileItRuns) {
  auto first = std::make_unique<CStationLock>(Ini(one_));
  ASSERT_EQ(first->Take(), CStationLock::Result::kTaken);
  EXPECT_EQ(first->Take(), CStationLock::Result::kTaken) << "taking it again keeps it";
  EXPECT_EQ(first->folder(), one_.string());

  struct Case {
    std::string profile;
    CStationLock::Result expected;
  };
  const Case cases[] = {
      {Ini(one_), CStationLock::Result::kHeldByAnotherStation},
      {(one_ / "." / "KVD40RB.INI").string(), CStationLock::Result::kHeldByAnotherStation},
      {Ini(other_), CStationLock::Result::kTaken},
      {Ini(one_ / "missing"), CStationLock::Result::kUnusable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.profile);
    CStationLock second(c.profile);
    EXPECT_EQ(second.Take(), c.expected);
  }
  CStationLock refused(Ini(one_));
  ASSERT_EQ(refused.Take(), CStationLock::Result::kHeldByAnotherStation);
  EXPECT_NE(refused.RefusalLine().find(one_.string()), std::string::npos) << refused.RefusalLine();

  // The first station ends: the folder is free for the next.
  first.reset();
  CStationLock next(Ini(one_));
  EXPECT_EQ(next.Take(), CStationLock::Result::kTaken);
}

}  // namespace
}  // namespace station
