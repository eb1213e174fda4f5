/*
 * Checks that the station lock keeps a second station of the same user out of a settings folder,
 * while a lock held by another user stops neither a station nor the use of a simulated disk. The
 * fixture gives each test two temporary folders. For the foreign lock, OtherUserLock starts a
 * child process as the user nobody, waits until that child reports the lock held, and ends it on
 * destruction. Tests that need it are skipped when that user cannot be acted as, for instance
 * without root.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/device_table.h"
#include "engine/sim_disks.h"
#include "platform/system.h"
#include "station/station_lock.h"

namespace station {
namespace {

namespace fs = std::filesystem;

class StationLockTest : public ::testing::Test {
 protected:
  StationLockTest() {
    for (fs::path* dir : {&one_, &other_}) {
      // mkdtemp replaces the X characters in place, so it needs a writable string; the path is
      // stored only if the folder was made.
      std::string pattern = (platform::TempDirectory() / "qm-lock-XXXXXX").string();
      if (::mkdtemp(pattern.data()) != nullptr) *dir = pattern;
    }
  }
  ~StationLockTest() override {
    // The overloads taking an error code do not throw on a failed removal, which a destructor must
    // not let out.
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
  // The second path spells the same folder with an extra "." and must still meet the first lock,
  // so the folder counts and not the text of the path. The last folder does not exist.
  const Case cases[] = {
      {Ini(one_), CStationLock::Result::kHeldByAnotherStation},
      {(one_ / "." / "KVD40RB.INI").string(), CStationLock::Result::kHeldByAnotherStation},
      {Ini(other_), CStationLock::Result::kTaken},
      {Ini(one_ / "missing"), CStationLock::Result::kUnusable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.profile);
    // Destroyed at the end of each pass, so a lock taken here is not carried into the next case.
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

// Another local user (nobody) holding `flock -n` on a path, for as long as this object lives.
// Runs only as root (setpriv needs it); Skip() says why when it cannot run.
class OtherUserLock {
 public:
  // The child runs setpriv, which becomes flock, which runs the echo only once it has the lock.
  // The word "locked" arriving through the pipe is therefore the proof that the lock is held.
  explicit OtherUserLock(const fs::path& path) {
    if (::geteuid() != 0) {
      skip_ = "needs root to act as the user nobody (setpriv)";
      return;
    }
    if (::getpwnam("nobody") == nullptr || ::access("/usr/bin/setpriv", X_OK) != 0) {
      skip_ = "no user nobody or no setpriv";
      return;
    }
    int out[2];
    if (::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      // A group of its own, so that the shell and sleep that flock starts go with it.
      ::setpgid(0, 0);
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::execl("/usr/bin/setpriv", "setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--",
              "flock", "-n", path.c_str(), "-c", "echo locked; exec sleep 120", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::setpgid(pid_, pid_);
    ::close(out[1]);
    // Bounded wait for the lock to be held (or for flock to give up).
    pollfd p{out[0], POLLIN, 0};
    // Zero-filled and read one byte short, so the text always ends in a null.
    char line[16] = {};
    // Waits at most 30 seconds. If flock cannot get the lock it exits without the echo, the pipe
    // closes, read returns 0 and held_ stays false.
    if (::poll(&p, 1, 30000) == 1 && ::read(out[0], line, sizeof line - 1) > 0) {
      held_ = std::string(line).rfind("locked", 0) == 0;
    }
    ::close(out[0]);
  }
  ~OtherUserLock() {
    if (pid_ <= 0) return;
    // The negative number signals the whole group. The sleep inherits the locked descriptor, so
    // killing flock alone would leave the lock held. If the group cannot be signalled, the child
    // alone is killed.
    if (::kill(-pid_, SIGKILL) != 0) ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  // Ask this first: when it is not empty no child was started, and held() is false for that reason
  // alone.
  const std::string& skip() const { return skip_; }
  bool held() const { return held_; }

 private:
  pid_t pid_ = -1;
  bool held_ = false;
  std::string skip_;
};

// A folder the user nobody may open, and one everybody may write (as /tmp).
void OpenToEveryone(const fs::path& dir, bool writable) {
  // mkdtemp makes folders only their owner can enter, so the child could not reach them. The
  // writable form is mode 1777, the other 0755.
  fs::permissions(dir, writable ? fs::perms::all | fs::perms::sticky_bit
                                : fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
}

TEST_F(StationLockTest, AnotherUsersLockOnTheFolderDoesNotStopTheStation) {
  OpenToEveryone(one_, false);
  OtherUserLock nobody(one_);
  if (!nobody.skip().empty()) GTEST_SKIP() << nobody.skip();
  ASSERT_TRUE(nobody.held()) << "nobody could not lock " << one_;
  CStationLock lock(Ini(one_));
  EXPECT_EQ(lock.Take(), CStationLock::Result::kTaken);
  // Owner read and write only, so another ordinary user cannot open the lock file to lock it.
  EXPECT_EQ(fs::status(one_ / CStationLock::kFileName).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // Two stations of this user still exclude each other.
  CStationLock second(Ini(one_));
  EXPECT_EQ(second.Take(), CStationLock::Result::kHeldByAnotherStation);
}

TEST_F(StationLockTest, ALockFileAnotherUserPlantedAndHoldsIsNotOursAndDoesNotStopTheStation) {
  OpenToEveryone(other_, true);
  OtherUserLock nobody(other_ / CStationLock::kFileName);  // flock creates it, as nobody's
  if (!nobody.skip().empty()) GTEST_SKIP() << nobody.skip();
  ASSERT_TRUE(nobody.held());
  CStationLock lock(Ini(other_));
  // The result must differ from kHeldByAnotherStation, since the holder is no station of this
  // user.
  EXPECT_EQ(lock.Take(), CStationLock::Result::kUnusable) << "runs, unguarded, with a line";
}

TEST_F(StationLockTest, AnotherUsersLockOnASimulatedDisksFolderDoesNotHoldTheDisk) {
  engine_test::SimDisks sim;
  const int disk = sim.Plug("--blocks 64 --block-sectors 4");
  ASSERT_GT(disk, 0);
  OpenToEveryone(sim.dir(), false);
  OpenToEveryone(sim.DiskDir(disk), false);
  OtherUserLock nobody(sim.DiskDir(disk));
  if (!nobody.skip().empty()) GTEST_SKIP() << nobody.skip();
  ASSERT_TRUE(nobody.held());
  // The disk must be found and also be missing from the list of disks held elsewhere.
  EXPECT_EQ(engine::EnumerateDevices(), 1);
  EXPECT_TRUE(engine::HeldElsewhere().empty());
  // Empties the table while the simulated disk still exists, so no entry for it is left to later
  // tests.
  engine::ResetDeviceTable();
}

}  // namespace
}  // namespace station
