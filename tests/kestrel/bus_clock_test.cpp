// The bus model: disks on one host bus share its bandwidth, each keeping its own limits. Times
// are the model's own (the moments the clocks book), never the wall clock's.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestrel/sim/bus_clock.h"
#include "kestrel/sim/device_clock.h"
#include "kestrel/sim/sim_folder.h"
#include "kestrel/sim_fixture.h"

namespace kestrel::sim {
namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Runs `commands` commands of `work` on every disk, each sent the moment its previous one is
// done (as a station's worker does), the clocks served in the order of their arrivals; the
// model's time from the first arrival to the last answer, in microseconds.
std::int64_t ModelSpan(std::vector<CDeviceClock*> disks, const DeviceWork& work, int commands) {
  const Clock::time_point t0 = Clock::now() + std::chrono::hours(1);  // a moment no clock has booked
  std::vector<Clock::time_point> next(disks.size(), t0);
  std::vector<int> left(disks.size(), commands);
  Clock::time_point last = t0;
  for (;;) {
    std::size_t k = disks.size();
    for (std::size_t i = 0; i < disks.size(); ++i)
      if (left[i] > 0 && (k == disks.size() || next[i] < next[k])) k = i;
    if (k == disks.size()) break;
    next[k] = disks[k]->Schedule(work, next[k]);
    --left[k];
    last = std::max(last, next[k]);
  }
  return std::chrono::duration_cast<std::chrono::microseconds>(last - t0).count();
}

struct SharingCase {
  const char* what;
  TimingFigures disk;
  DeviceWork work;
  // Span of two disks on one bus over the span on a bus each, as the model must give it.
  double ratio;
};

TEST(BusModel, TwoDisksOnOneBusTakeAsLongAsTheBusCarriesTheirBytes) {
  const BusFigures bus;  // 40 MB/s, 20 us a command
  TimingFigures fast;    // a disk that could move twice what the bus carries
  fast.rate_kbs = 80000;
  const TimingFigures usb2;  // 35 MB/s of its own: below the bus's 40
  constexpr std::uint64_t kChunk = 65536;
  const SharingCase cases[] = {
      // Transfers only, the bus the narrower path: sharing it doubles the time.
      {"transfers, bus-bound", fast, {0, 0, 0, kChunk}, 2.0},
      // Erases only: each disk's own work, a command's packets on the bus; sharing costs
      // nothing.
      {"erases", usb2, {1, 0, 0, 0}, 1.0},
      // The disk's own 35 MB/s alone, the bus's 40 MB/s shared by two: the bus decides,
      // 2 x (20 us + 1639 us) against 1873 us.
      {"transfers, disk-bound alone", usb2, {0, 0, 0, kChunk},
       2.0 * double(BusMicroseconds(bus, kChunk)) / double(DeviceMicroseconds(usb2, {0, 0, 0, kChunk}))},
  };
  constexpr int kCommands = 200;
  for (const SharingCase& c : cases) {
    auto shared = std::make_shared<CBusClock>(bus);
    CDeviceClock a(c.disk, shared), b(c.disk, shared);
    const std::int64_t one_bus = ModelSpan({&a, &b}, c.work, kCommands);
    CDeviceClock x(c.disk, std::make_shared<CBusClock>(bus)), y(c.disk, std::make_shared<CBusClock>(bus));
    const std::int64_t two_buses = ModelSpan({&x, &y}, c.work, kCommands);
    // Alone on its bus a disk takes exactly its charged command time per command.
    EXPECT_EQ(two_buses, kCommands * std::int64_t(CommandMicroseconds(c.disk, bus, c.work))) << c.what;
    // One command's time either way is the rounding the ratio may be off by.
    const double slack = double(CommandMicroseconds(c.disk, bus, c.work)) / double(two_buses);
    EXPECT_NEAR(double(one_bus) / double(two_buses), c.ratio, slack) << c.what << ": " << one_bus
                                                                      << " us vs " << two_buses << " us";
    // The bound a benchmark takes: the larger of a disk's own time and the bus's bytes.
    const std::int64_t own = kCommands * std::int64_t(CommandMicroseconds(c.disk, bus, c.work));
    const std::int64_t bus_time = 2 * kCommands * std::int64_t(BusMicroseconds(bus, c.work.bus_bytes));
    EXPECT_GE(one_bus, std::max(own, bus_time)) << c.what;
    EXPECT_LE(one_bus, std::max(own, bus_time) + std::int64_t(CommandMicroseconds(c.disk, bus, c.work)))
        << c.what;
  }
}

TEST(BusModel, SixteenDisksShareOneBusFairly) {
  TimingFigures fast;
  fast.rate_kbs = 80000;
  const BusFigures bus;
  auto shared = std::make_shared<CBusClock>(bus);
  std::vector<std::unique_ptr<CDeviceClock>> clocks;
  std::vector<CDeviceClock*> disks;
  for (int i = 0; i < 16; ++i) {
    clocks.push_back(std::make_unique<CDeviceClock>(fast, shared));
    disks.push_back(clocks.back().get());
  }
  const DeviceWork chunk{0, 0, 0, 65536};
  const std::int64_t span = ModelSpan(disks, chunk, 50);
  EXPECT_EQ(span, 16 * 50 * std::int64_t(BusMicroseconds(bus, chunk.bus_bytes)));
  // Every disk gets its turn: the last command of each ends within one round of the others.
  const Clock::time_point later = Clock::now() + std::chrono::hours(2);
  std::vector<Clock::time_point> ends;
  for (CDeviceClock* d : disks) ends.push_back(d->Schedule(chunk, later));
  EXPECT_LE(ends.back() - ends.front(), std::chrono::microseconds(16 * BusMicroseconds(bus, chunk.bus_bytes)));
}

// The bus interleaves packets: a command that moves no data (an erase) is not held until the
// transfers queued before it have crossed, though its packets take their share of the bus.
TEST(BusModel, ACommandWithoutDataIsNotHeldBehindOtherDisksTransfers) {
  const BusFigures bus;
  const TimingFigures usb2;
  TimingFigures fast;  // a reader the bus, not its own rate, holds back
  fast.rate_kbs = 80000;
  auto shared = std::make_shared<CBusClock>(bus);
  CDeviceClock reader(fast, shared), eraser(usb2, shared);
  const Clock::time_point t0 = Clock::now() + std::chrono::hours(3);
  const DeviceWork chunk{0, 0, 0, 65536};
  Clock::time_point last_transfer{};
  for (int i = 0; i < 10; ++i) last_transfer = reader.Schedule(chunk, t0);
  const Clock::time_point erased = eraser.Schedule({1, 0, 0, 0}, t0);
  EXPECT_EQ(erased, t0 + std::chrono::microseconds(bus.command_us + usb2.erase_us));
  // Its packets took their share: a transfer queued after it ends that much later.
  const Clock::time_point next = reader.Schedule(chunk, t0);
  EXPECT_EQ(next - last_transfer, std::chrono::microseconds(bus.command_us + BusMicroseconds(bus, chunk.bus_bytes)));
}

TEST(BusModel, BusFiguresRoundTripAndDamageIsRefused) {
  std::string error;
  const BusFigures f{12345, 7};
  const auto back = ParseBusFigures(FormatBusFigures(f), error);
  ASSERT_TRUE(back) << error;
  EXPECT_EQ(*back, f);
  for (const char* bad : {"RATE_KBS=0\n", "RATE_KBS=x\n", "SPEED=3\n", "junk\n", "COMMAND_US=-1\n"}) {
    EXPECT_FALSE(ParseBusFigures(bad, error)) << bad;
    EXPECT_FALSE(error.empty());
  }
}

using kestrel_test::SimFolderTest;

TEST_F(SimFolderTest, DisksOfOneBusNumberShareOneBusWithTheFiguresOfItsFile) {
  std::string error;
  ASSERT_TRUE(WriteBusFigures(dir_, 1, {20000, 5}, error)) << error;
  CSimFolder folder = Folder();
  std::vector<std::shared_ptr<CSimController>> c;
  for (const std::uint32_t bus : {1u, 1u, 2u, kOwnBus, kOwnBus}) {
    DiskDescription d;
    d.blocks = 8;
    d.zone_blocks = 8;
    d.bus = bus;
    const std::uint32_t n = folder.Plug(d, error);
    ASSERT_GT(n, 0u) << error;
    c.push_back(folder.Open(n, error));
    ASSERT_TRUE(c.back()) << error;
  }
  EXPECT_EQ(c[0]->Bus(), c[1]->Bus());
  EXPECT_EQ(c[0]->Bus()->Figures(), (BusFigures{20000, 5}));
  EXPECT_NE(c[2]->Bus(), c[0]->Bus());
  EXPECT_EQ(c[2]->Bus()->Figures(), BusFigures{});  // a bus without a file has the defaults
  EXPECT_NE(c[3]->Bus(), c[4]->Bus());               // a bus of its own each
  EXPECT_NE(c[3]->Bus(), c[2]->Bus());

  // A bus file that is damaged keeps its disks from opening, with the reason.
  {
    std::ofstream(BusFile(dir_, 5)) << "RATE_KBS=fast\n";
    DiskDescription d;
    d.blocks = 8;
    d.zone_blocks = 8;
    d.bus = 5;
    const std::uint32_t n = folder.Plug(d, error);
    ASSERT_GT(n, 0u) << error;
    EXPECT_FALSE(folder.Open(n, error));
    EXPECT_NE(error.find("bus-5"), std::string::npos) << error;
  }
}


// ---- One bus across processes: each disk of the USB front is served by a process of its own.

// A child process that books commands on the bus `number` of folder `root` and reports the
// model's moments through a pipe. Killed (and waited for) when it goes out of scope.
class CBusChild {
 public:
  // `body` runs in the child once the parent releases it (Release); it writes its results
  // (64-bit moments) to the fd it is given. The child ends with _exit.
  template <typename Body>
  explicit CBusChild(Body body) {
    int start[2], result[2];
    if (::pipe(start) != 0 || ::pipe(result) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(start[1]);
      ::close(result[0]);
      char go;
      if (::read(start[0], &go, 1) != 1) _exit(3);
      body(result[1]);
      _exit(0);
    }
    ::close(start[0]);
    ::close(result[1]);
    start_ = start[1];
    result_ = result[0];
  }
  ~CBusChild() {
    if (start_ >= 0) ::close(start_);
    if (result_ >= 0) ::close(result_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool Started() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }
  // Lets the child go (by a byte: a child forked later holds this end open too).
  void Release() {
    const char go = 1;
    if (::write(start_, &go, 1) != 1) ADD_FAILURE() << "cannot release the child";
  }
  // The next moment the child reported, waiting at most `limit`; none when it did not come.
  std::optional<std::int64_t> Next(std::chrono::seconds limit) {
    std::int64_t v = 0;
    std::size_t got = 0;
    const auto deadline = Clock::now() + limit;
    while (got < sizeof v) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      pollfd p{result_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(left, 0))) <= 0) return std::nullopt;
      const ssize_t n = ::read(result_, reinterpret_cast<char*>(&v) + got, sizeof v - got);
      if (n <= 0) return std::nullopt;
      got += static_cast<std::size_t>(n);
    }
    return v;
  }

 private:
  pid_t pid_ = -1;
  int start_ = -1;
  int result_ = -1;
};

std::int64_t Nanoseconds(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}
Clock::time_point Moment(std::int64_t ns) { return Clock::time_point(std::chrono::nanoseconds(ns)); }

void Report(int fd, Clock::time_point t) {
  const std::int64_t v = Nanoseconds(t);
  if (::write(fd, &v, sizeof v) != sizeof v) _exit(4);
}

struct ProcessCase {
  const char* what;
  DeviceWork work;
  double ratio;  // span of the two processes on one bus over their span on a bus each
};

// Two processes, one disk each, book their commands one after the other from the same first
// moment, each command arriving when its previous one is done (in the model's time, so the
// order the two processes happen to run in changes nothing). A bus-bound transfer shares the
// bus: the two disks take exactly twice as long as on a bus each.
TEST_F(SimFolderTest, TwoProcessesOnOneBusTakeTwiceAsLongAsOnTwoBuses) {
  TimingFigures fast;  // a disk that could move twice what the bus carries
  fast.rate_kbs = 80000;
  const BusFigures bus;
  constexpr int kCommands = 2000;
  const ProcessCase cases[] = {
      {"transfers, bus-bound", {0, 0, 0, 65536}, 2.0},
      {"erases", {1, 0, 0, 0}, 1.0},
  };
  std::uint32_t next_bus = 1;
  for (const ProcessCase& c : cases) {
    std::int64_t span[2] = {0, 0};  // one bus, two buses
    for (int layout = 0; layout < 2; ++layout) {
      const std::uint32_t first = next_bus++;
      const std::uint32_t second = layout == 0 ? first : next_bus++;
      const Clock::time_point t0 = Clock::now() + std::chrono::hours(1);  // no bus has booked it
      std::vector<std::unique_ptr<CBusChild>> children;
      for (const std::uint32_t number : {first, second}) {
        const fs::path root = dir_;
        children.push_back(std::make_unique<CBusChild>([&, number, root](int out) {
          std::string error;
          auto shared = BusFor(root, number, error);
          if (!shared) _exit(5);
          CDeviceClock disk(fast, shared);
          Clock::time_point at = t0;
          for (int i = 0; i < kCommands; ++i) at = disk.Schedule(c.work, at);
          Report(out, at);
        }));
        ASSERT_TRUE(children.back()->Started());
      }
      for (auto& child : children) child->Release();
      for (auto& child : children) {
        const auto last = child->Next(std::chrono::seconds(120));
        ASSERT_TRUE(last) << c.what << ": a child process did not report";
        span[layout] = std::max(span[layout], Nanoseconds(Moment(*last)) - Nanoseconds(t0));
      }
    }
    const std::int64_t alone = kCommands * std::int64_t(CommandMicroseconds(fast, bus, c.work)) * 1000;
    EXPECT_EQ(span[1], alone) << c.what;
    EXPECT_EQ(span[0], std::int64_t(c.ratio * double(alone))) << c.what << ": one bus " << span[0] / 1000
                                                               << " us, two buses " << span[1] / 1000 << " us";
  }
}

// A process whose disk's transfer is on the bus is killed, or stopped (as by a debugger): the
// other processes' disks go on at once after the transfer it had booked (never waiting for
// the process), and nothing more of the bus is lost.
TEST_F(SimFolderTest, AProcessKilledOrStoppedWithItsTransferOnTheBusHoldsTheOthersNoLonger) {
  std::string error;
  const BusFigures slow{1000, 20};  // 1 MB/s: a 64 KB transfer holds the bus 65.5 ms
  ASSERT_TRUE(WriteBusFigures(dir_, 1, slow, error)) << error;
  TimingFigures fast;
  fast.rate_kbs = 80000;
  const DeviceWork chunk{0, 0, 0, 65536};
  const auto busy = std::chrono::microseconds(BusMicroseconds(slow, chunk.bus_bytes));
  for (const int signal : {SIGKILL, SIGSTOP}) {
    const fs::path root = dir_;
    CBusChild child([&](int out) {
      std::string child_error;
      auto shared = BusFor(root, 1, child_error);
      if (!shared) _exit(5);
      CDeviceClock disk(fast, shared);
      // Books transfers one after the other, waiting for each as a served disk does, and
      // reports each booked end before it waits.
      for (;;) {
        const auto done = disk.Schedule(chunk, Clock::now());
        Report(out, done);
        CDeviceClock::WaitUntil(done);
      }
    });
    ASSERT_TRUE(child.Started());
    child.Release();
    // Three of the child's transfers reported: it is well under way, its fourth on the bus.
    std::optional<std::int64_t> booked;
    for (int i = 0; i < 4; ++i) {
      booked = child.Next(std::chrono::seconds(60));
      ASSERT_TRUE(booked) << "the child did not book its transfers";
    }
    ASSERT_EQ(::kill(child.Pid(), signal), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child.Pid(), &status, signal == SIGSTOP ? WUNTRACED : 0), child.Pid());
    // What it reported after the fourth. It may have booked one more and been stopped before
    // reporting it: that one transfer is the most the others may wait for beyond.
    while (const auto later = child.Next(std::chrono::seconds(0))) booked = later;

    // This process's disk on the same bus, in a thread of its own: should it wait for the
    // child, the test fails once the bound passes and kills the child, which releases it.
    struct Booking {
      std::string error;
      Clock::time_point arrival, done;
    };
    auto booking = std::async(std::launch::async, [&] {
      Booking b;
      auto shared = BusFor(root, 1, b.error);
      if (!shared) return b;
      CDeviceClock disk(fast, shared);
      b.arrival = Clock::now();
      b.done = disk.Schedule(chunk, b.arrival);
      CDeviceClock::WaitUntil(b.done);
      return b;
    });
    const char* what = signal == SIGKILL ? "killed" : "stopped";
    if (booking.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ::kill(child.Pid(), SIGKILL);
      FAIL() << what << ": the process holds the bus's other disks";
    }
    const Booking b = booking.get();
    ASSERT_TRUE(b.error.empty()) << b.error;
    const Clock::time_point after = std::max(b.arrival, Moment(*booked));
    EXPECT_GE(b.done, after + busy) << what << ": the transfer the process had booked was not kept";
    EXPECT_LE(b.done, after + 2 * busy) << what << ": the bus was held beyond what the process had booked";
    if (signal == SIGSTOP) ::kill(child.Pid(), SIGCONT);
  }
}

// The queue's moment counts in one boot's steady clock: a clock file of another boot (whose
// moment may lie hours ahead of this boot's clock) or a damaged one is started afresh, and the
// disks of the bus are not held by it.
TEST_F(SimFolderTest, ABusClockFileOfAnotherBootOrDamagedIsStartedAfresh) {
  const BusFigures bus;
  const DeviceWork chunk{0, 0, 0, 65536};
  TimingFigures fast;
  fast.rate_kbs = 80000;
  const std::int64_t ahead = Nanoseconds(Clock::now() + std::chrono::hours(10));
  struct Damage {
    const char* what;
    void (*spoil)(BusClockFile&, std::size_t& size);
  };
  const Damage damages[] = {
      {"another boot", [](BusClockFile& f, std::size_t&) { std::memcpy(f.boot_id, "00000000-0000", 14); }},
      {"another version", [](BusClockFile& f, std::size_t&) { f.version = kBusClockVersion + 1; }},
      {"cut short", [](BusClockFile&, std::size_t& size) { size = 60; }},
  };
  std::uint32_t number = 1;
  for (const Damage& d : damages) {
    BusClockFile f{};
    std::memcpy(f.magic, kBusClockMagic, sizeof f.magic);
    f.version = kBusClockVersion;
    const std::string boot = CurrentBootId();
    ASSERT_FALSE(boot.empty());
    std::memcpy(f.boot_id, boot.data(), std::min(boot.size(), sizeof f.boot_id - 1));
    f.free_at_ns = ahead;
    std::size_t size = sizeof f;
    d.spoil(f, size);
    std::ofstream(BusClockPath(dir_, number), std::ios::binary).write(reinterpret_cast<const char*>(&f), std::streamsize(size));
    std::string error;
    auto shared = BusFor(dir_, number, error);
    ASSERT_TRUE(shared) << d.what << ": " << error;
    CDeviceClock disk(fast, shared);
    const Clock::time_point arrival = Clock::now();
    EXPECT_EQ(disk.Schedule(chunk, arrival), arrival + std::chrono::microseconds(BusMicroseconds(bus, chunk.bus_bytes)))
        << d.what;
    ++number;
  }
  // A file of this boot is the queue itself: a moment it holds is kept.
  {
    std::string error;
    auto shared = BusFor(dir_, number, error);
    ASSERT_TRUE(shared) << error;
    const Clock::time_point arrival = Clock::now();
    const Clock::time_point first = shared->Reserve(arrival, chunk.bus_bytes);
    shared.reset();  // no disk of the bus left open in this process
    auto again = BusFor(dir_, number, error);
    ASSERT_TRUE(again) << error;
    EXPECT_EQ(again->Reserve(arrival, chunk.bus_bytes), first + std::chrono::microseconds(BusMicroseconds(bus, chunk.bus_bytes)));
  }
}

// A process stopped while it opens a bus holds the lock of its clock file: another process
// opening a disk of the bus waits a bounded time, then uses a sound file as it stands (sharing
// its moment) and refuses, with the reason, one that would have to be started afresh.
TEST_F(SimFolderTest, AProcessStoppedWhileOpeningTheBusDelaysTheOthersOpeningBoundedly) {
  const DeviceWork chunk{0, 0, 0, 65536};
  const auto busy = std::chrono::microseconds(BusMicroseconds(BusFigures{}, chunk.bus_bytes));
  std::string error;
  Clock::time_point first{};
  {
    auto shared = BusFor(dir_, 1, error);  // a sound file of this boot
    ASSERT_TRUE(shared) << error;
    first = shared->Reserve(Clock::now(), chunk.bus_bytes);
    // A bus in use leaves its file unlocked: its mapping does not hold the lock.
    const int fd = ::open(BusClockPath(dir_, 1).c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << "the bus's clock file stays locked while it is mapped";
    ::close(fd);
  }
  std::ofstream(BusClockPath(dir_, 2)) << "half";  // one to be started afresh
  for (const std::uint32_t number : {1u, 2u}) {
    // The holder: its own open file of the clock file, locked as OpenShared locks it.
    const int held = ::open(BusClockPath(dir_, number).c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    auto opening = std::async(std::launch::async, [&, number] {
      std::string e;
      auto shared = BusFor(dir_, number, e);
      return std::make_pair(shared ? shared->Reserve(first, chunk.bus_bytes) : Clock::time_point{}, e);
    });
    const bool ended = opening.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    ::close(held);  // releases the lock: a waiting open goes on
    ASSERT_TRUE(ended) << "bus " << number << ": the opening waited for the holder unbounded";
    const auto [done, e] = opening.get();
    if (number == 1) {
      EXPECT_TRUE(e.empty()) << e;
      EXPECT_EQ(done, first + busy) << "the sound file's moment was not shared";
    } else {
      EXPECT_EQ(done, Clock::time_point{});
      EXPECT_NE(e.find("bus-2.clock"), std::string::npos) << e;
    }
  }
}

}  // namespace
}  // namespace kestrel::sim
