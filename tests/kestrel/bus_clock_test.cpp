// The bus model: disks on one host bus share its bandwidth, each keeping its own limits. Times
// are the model's own (the moments the clocks book), never the wall clock's.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "kestrel/sim/bus_clock.h"
#include "kestrel/sim/device_clock.h"
#include "kestrel/sim/sim_folder.h"
#include "kestrel/sim_fixture.h"

namespace kestrel::sim {
namespace {

using Clock = std::chrono::steady_clock;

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

}  // namespace
}  // namespace kestrel::sim
