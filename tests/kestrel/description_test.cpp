// The disk description's text form, the simulator's option values, the library settings and
// kestrel-sim's command line.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "kestrel/library_settings.h"
#include "kestrel/sim/device_clock.h"
#include "kestrel/sim/disk_description.h"
#include "kestrel/tool/sim_command_line.h"

namespace {

using namespace kestrel::sim;

// Checks the text and numbers that configure a simulated disk and the timing that makes it behave
// like a device. DiskDescription is the common piece: it is written to text and read back, its
// block marks are counted and checked, and the plug command fills it from options. The parsers
// report failure through their return value and leave a reason in an error string where they take
// one. Other tests cover which source of a setting wins, the time computed for flash and bus work,
// and the clock that waits for it. The round trip below compares whole descriptions, so a new
// field is covered only once it is given a value other than its default here.
TEST(DiskDescription, TextFormRoundTripsEveryField) {
  DiskDescription d;
  d.ident = "  padded ident  ";
  d.chips = 2;
  d.blocks = 4096;
  d.block_sectors = 512;
  d.flash_type = 3;
  d.flash_id = std::array<std::uint8_t, 8>{0xEC, 0xD5, 0x55, 0x25, 0xEC, 0xD5, 0x55, 0x25};
  d.zone_blocks = 1000;
  d.bad = {{0, 1}, {1, 4095}};
  d.weak = {{{1, 2}, 7}};
  d.erase_fail = {{0, 3}};
  d.write_protect = true;
  d.fail_after = 12345;
  d.refuse_descriptor = true;
  d.unreadable_iir = true;
  d.wrap_at = 65536;
  d.drop_writes = DroppedWrites{40, 8};
  d.write_cache = 1 << 20;
  d.timing = true;
  d.bus = 3;
  std::string error;
  const auto back = ParseDescription(FormatDescription(d), error);
  ASSERT_TRUE(back.has_value()) << error;
  EXPECT_EQ(*back, d);
  const auto plain = ParseDescription(FormatDescription(DiskDescription{}), error);
  ASSERT_TRUE(plain.has_value()) << error;
  EXPECT_EQ(*plain, DiskDescription{});
}

// Covers an empty text, a repeated key, an unknown key, a line without an equals sign, missing
// keys and a value that is not a number. Nothing is filled in from defaults when a key is absent.
TEST(DiskDescription, DamagedTextIsRefusedWithAReason) {
  const std::string good = FormatDescription(DiskDescription{});
  for (const std::string& text :
       {std::string(), good + "CHIPS=2\n", good + "COLOUR=red\n", good + "junk line\n",
        std::string("IDENT=x\nCHIPS=1\n"), good.substr(0, good.find("BLOCKS=")) + "BLOCKS=abc\n"}) {
    // A fresh string for each text, so a message left from the previous one cannot satisfy the
    // check below.
    std::string error;
    EXPECT_FALSE(ParseDescription(text, error).has_value()) << text;
    EXPECT_FALSE(error.empty());
  }
}

TEST(DiskDescription, UsableBlocksCountEachMarkedBlockOnce) {
  DiskDescription d;
  d.chips = 2;
  d.bad = {{0, 1}, {1, 1}};
  d.erase_fail = {{0, 1}, {0, 2}};
  d.weak = {{{0, 3}, 2}};  // weak blocks are usable: the ECC decides
  // Two chips of the default 1024 blocks make 2048. Block 0:1 is both bad and failing to erase but
  // counts once, and 1:1 is a different block from 0:1, so the marked ones are 0:1, 1:1 and 0:2,
  // which leaves 2045.
  EXPECT_EQ(d.UsableBlocks(), 2048u - 3);
  EXPECT_TRUE(d.Check().empty());
  // With two chips the valid numbers are 0 and 1, so chip 2 must make Check return a reason; an
  // empty result means the description is usable.
  d.bad.push_back({2, 0});
  EXPECT_FALSE(d.Check().empty());
}

TEST(OptionValues, ListsAndIdentifications) {
  std::vector<BlockAddress> blocks;
  std::vector<WeakBlock> weak;
  std::string error;
  // Entries are chip:block, and a space after the comma is allowed.
  EXPECT_TRUE(ParseBlockList("0:5, 1:7", blocks, error));
  EXPECT_EQ(blocks, (std::vector<BlockAddress>{{0, 5}, {1, 7}}));
  // Chip 9 is refused by the list parser itself, before there is a description to compare it with.
  // A trailing comma counts as an empty entry, not as the end of the list.
  for (const char* bad : {"0", "0:", ":5", "0:5,", "a:b", "0:5:1", "9:1", "0:-1"})
    EXPECT_FALSE(ParseBlockList(bad, blocks, error)) << bad;
  EXPECT_TRUE(ParseWeakList("0:9:3,1:2:4096", weak, error));
  EXPECT_EQ(weak, (std::vector<WeakBlock>{{{0, 9}, 3}, {{1, 2}, 4096}}));
  // The third number has to lie in 1 to 4096; the accepted list above uses the upper end, and 0
  // and 4097 fall just outside.
  for (const char* bad : {"0:9", "0:9:0", "0:9:4097", "0:9:x"})
    EXPECT_FALSE(ParseWeakList(bad, weak, error)) << bad;
  std::array<std::uint8_t, 8> id{};
  EXPECT_TRUE(ParseFlashId("EC D5 55 25 EC D5 55 25", id));
  EXPECT_EQ(FormatFlashId(id), "EC D5 55 25 EC D5 55 25");
  // The identification must have all eight bytes; a shorter one is not padded.
  EXPECT_FALSE(ParseFlashId("EC D5 55 25", id));
  EXPECT_FALSE(ParseFlashId("EC D5 55 25 EC D5 55 2G", id));
}

TEST(LibrarySettings, VariablesOverrideTheFileWhichOverridesTheDefault) {
  const std::filesystem::path exe = "/opt/station";
  // The arguments are the two variables, backend then directory, the text of the settings file and
  // the directory that relative paths start from. A null pointer means the variable is not set.
  auto s = kestrel::ResolveSettings(nullptr, nullptr, "", exe);
  EXPECT_EQ(s.backend, "sim");
  EXPECT_EQ(s.sim_dir, exe / "kestrel-sim-disks");
  // The file may hold comments, a section line, spaces around the equals sign and a carriage
  // return at the line's end, none of which may reach the values. The backend name is lowered to
  // "sg", and the relative "disks" is joined to the directory of the program.
  s = kestrel::ResolveSettings(nullptr, nullptr, "; settings\n[kestrel]\nBACKEND = SG\nSIM_DIR=disks\r\n", exe);
  EXPECT_EQ(s.backend, "sg");
  EXPECT_EQ(s.sim_dir, exe / "disks");
  s = kestrel::ResolveSettings("sim", "/tmp/x", "BACKEND=sg\nSIM_DIR=/var/y\n", exe);
  EXPECT_EQ(s.backend, "sim");
  EXPECT_EQ(s.sim_dir, "/tmp/x");
  // An empty variable counts as unset, so the file's directory still applies.
  s = kestrel::ResolveSettings("", "", "SIM_DIR=/var/y\n", exe);
  EXPECT_EQ(s.sim_dir, "/var/y");
}

TEST(DeviceTime, FlashOperationsInPagesPlusTheBus) {
  const TimingFigures usb2;  // 2 ms erase, 200 us program, 25 us read a 2 KB page, 35 MB/s
  struct Case {
    DeviceWork work;
    std::uint64_t us;
  };
  // The four numbers are erases, bytes programmed, bytes read and bytes over the bus. 131072 bytes
  // are 64 pages of 2048, so programming takes 64 * 200 us; the bus needs 131072 / 35 = 3744.9 us,
  // which gives 3745. The times are added together, not overlapped, as the last row shows.
  for (const Case& c : {Case{{1, 0, 0, 0}, 2000},
                        Case{{0, 131072, 0, 131072}, 64 * 200 + 3745},  // 131072 B / 35 MB/s
                        Case{{0, 0, 131072, 131072}, 64 * 25 + 3745},
                        Case{{0, 512, 0, 512}, 200 + 15},  // a sector costs a whole page
                        Case{{0, 0, 0, 0}, 0},
                        Case{{1, 131072, 131072, 262144}, 2000 + 12800 + 1600 + 7490}}) {
    EXPECT_EQ(DeviceMicroseconds(usb2, c.work), c.us);
  }
}

// Commands queue behind each other as on one device: each answer comes no earlier than the
// end of all the work that arrived before it, however the wait is made up.
TEST(DeviceTime, ClockAnswersNoEarlierThanTheQueuedWorkEnds) {
  TimingFigures f;
  f.erase_us = 1500;
  f.read_us = 40;
  CDeviceClock clock(f);
  using Clock = std::chrono::steady_clock;
  const Clock::time_point arrival = Clock::now();
  std::chrono::microseconds queued{0};
  // All four pieces share one arrival time, so each must wait for those before it. They take 1500,
  // 40, 0 and 3000 us, which puts the earliest answers at 1500, 1540, 1540 and 4540 us. The empty
  // piece still waits for the queue.
  for (const DeviceWork& w : {DeviceWork{1, 0, 0, 0}, DeviceWork{0, 0, 2048, 0}, DeviceWork{0, 0, 0, 0},
                              DeviceWork{2, 0, 0, 0}}) {
    queued += std::chrono::microseconds(DeviceMicroseconds(f, w));
    clock.Spend(w, arrival);
    // Only the lower bound is checked, since a busy machine can wake the thread later than asked.
    EXPECT_GE(Clock::now() - arrival, queued);
  }
  // A moment already past is not waited for.
  const Clock::time_point past = Clock::now() - std::chrono::milliseconds(5);
  // WaitUntil returns how late it came back, so a moment 5 ms in the past must yield at least 5
  // ms.
  EXPECT_GE(CDeviceClock::WaitUntil(past), std::chrono::milliseconds(5));
  // Waits from very short to several times longer than a timer tick of a millisecond must all end
  // at or after their deadline.
  for (const auto ahead : {std::chrono::microseconds(3), std::chrono::microseconds(150),
                           std::chrono::microseconds(2500)}) {
    const Clock::time_point done = Clock::now() + ahead;
    const auto late = CDeviceClock::WaitUntil(done);
    EXPECT_GE(Clock::now(), done);
    EXPECT_GE(late.count(), 0);
  }
}

// The margin a wait spins before its deadline settles at the lower quarter of the wake-ups'
// lateness: late outliers do not drag it up, and it stays within its bounds.
TEST(DeviceTime, WakeMarginFollowsTheLowerQuarterOfTheLateness) {
  using std::chrono::microseconds;
  struct Case {
    std::vector<microseconds> pattern;  // repeated lateness, in order
    std::chrono::nanoseconds low, high;  // where the margin ends
  };
  // In the second row the mean would be 1259 us, far above the 14 us limit, because of one late
  // wake-up in four. In the third, two of the eight values are at most 20 us, while the mean of
  // about 43 us is over the limit of 40. The last two rows have equal bounds, so the margin must
  // stop exactly at kLeast and kMost.
  for (const Case& c : {
           Case{{microseconds(30)}, microseconds(26), microseconds(32)},
           // Every fourth wake-up several milliseconds late: the margin stays at the rest.
           Case{{microseconds(12), microseconds(12), microseconds(12), microseconds(5000)},
                microseconds(8), microseconds(14)},
           // Spread evenly from 10 to 80 us: a quarter of them come within about 28 us.
           Case{{microseconds(10), microseconds(80), microseconds(45), microseconds(20), microseconds(70),
                 microseconds(35), microseconds(60), microseconds(25)},
                microseconds(15), microseconds(40)},
           Case{{microseconds(0)}, CWakeMargin::kLeast, CWakeMargin::kLeast},
           Case{{microseconds(900)}, CWakeMargin::kMost, CWakeMargin::kMost},
       }) {
    CWakeMargin margin;
    // The margin moves step by step with each Follow, so the pattern is repeated until it has
    // settled; the ranges leave room for the movement that remains.
    for (int round = 0; round < 200; ++round) {
      for (const microseconds late : c.pattern) margin.Follow(late);
    }
    // The first lateness of each pattern differs, so printing it tells which row failed.
    EXPECT_GE(margin.Value(), c.low) << c.pattern.front().count();
    EXPECT_LE(margin.Value(), c.high) << c.pattern.front().count();
  }
}

// Takes a vector by value so the tests can pass a braced list; the program's name is not part of
// it.
std::optional<SimRequest> Parse(std::vector<std::string> args, std::string& error) {
  return ParseSimCommandLine(args, error);
}

TEST(SimCommandLine, PlugTakesEveryOption) {
  std::string error;
  // --dir belongs to the whole command and comes before the verb. Values are given both as a
  // separate argument and after an equals sign, and both forms must work; switches such as
  // --timing take no value.
  const auto q = Parse({"--dir", "/tmp/d", "plug", "--chips", "2", "--blocks=2048", "--block-sectors",
                        "64", "--flash-type", "3", "--flash-id", "EC D5 55 25 EC D5 55 25",
                        "--zone-blocks", "512", "--bad", "0:1,1:2", "--weak", "0:3:5",
                        "--erase-fail", "1:9", "--write-protect", "--ident", "OTHER", "--fail-after",
                        "40", "--refuse-descriptor", "--unreadable-iir", "--timing", "--wrap-at",
                        "131072", "--drop-writes=6400:3", "--write-cache", "8388608", "--bus", "2"},
                       error);
  ASSERT_TRUE(q.has_value()) << error;
  EXPECT_EQ(q->verb, SimVerb::kPlug);
  EXPECT_EQ(q->dir, "/tmp/d");
  const DiskDescription& d = q->plug;
  EXPECT_EQ(d.chips, 2u);
  EXPECT_EQ(d.blocks, 2048u);
  EXPECT_EQ(d.block_sectors, 64u);
  EXPECT_EQ(d.flash_type, 3u);
  ASSERT_TRUE(d.flash_id.has_value());
  EXPECT_EQ((*d.flash_id)[1], 0xD5);
  EXPECT_EQ(d.zone_blocks, 512u);
  EXPECT_EQ(d.bad.size(), 2u);
  EXPECT_EQ(d.weak.size(), 1u);
  EXPECT_EQ(d.erase_fail, (std::vector<BlockAddress>{{1, 9}}));
  EXPECT_TRUE(d.write_protect && d.refuse_descriptor && d.unreadable_iir && d.timing);
  EXPECT_EQ(d.ident, "OTHER");
  EXPECT_EQ(d.fail_after, 40u);
  EXPECT_EQ(d.wrap_at, 131072u);
  // The two numbers around the colon are kept in the order they were given.
  EXPECT_EQ(d.drop_writes, (DroppedWrites{6400, 3}));
  EXPECT_EQ(d.write_cache, 8388608u);
  EXPECT_EQ(d.bus, 2u);

  const auto plain = Parse({"plug"}, error);
  ASSERT_TRUE(plain.has_value());
  // Without options the request must equal a default description, so the parser adds no defaults
  // of its own.
  EXPECT_EQ(plain->plug, DiskDescription{});
  EXPECT_EQ(plain->plug.TotalSectors() * 512, 128ull << 20);  // the default is a 128 MB disk
}

TEST(SimCommandLine, OtherVerbs) {
  std::string error;
  auto q = Parse({"unplug", "3"}, error);
  // Stops the test if parsing failed, because the next line reads through the optional.
  ASSERT_TRUE(q);
  EXPECT_EQ(q->number, 3u);
  q = Parse({"replug", "4"}, error);
  ASSERT_TRUE(q);
  EXPECT_EQ(q->verb, SimVerb::kReplug);
  EXPECT_EQ(q->number, 4u);
  // --all stands in place of the disk number, which unplug otherwise requires.
  q = Parse({"unplug", "--all"}, error);
  ASSERT_TRUE(q);
  EXPECT_TRUE(q->all);
  q = Parse({"set", "2", "--write-protect", "on"}, error);
  ASSERT_TRUE(q);
  EXPECT_TRUE(q->write_protect);
  q = Parse({"export", "2", "--disk", "a.img", "--iir=b.bin"}, error);
  ASSERT_TRUE(q);
  EXPECT_EQ(q->disk_file, "a.img");
  EXPECT_EQ(q->iir_file, "b.bin");
  q = Parse({"bus", "2", "--rate", "30000", "--command-us=5"}, error);
  ASSERT_TRUE(q) << error;
  EXPECT_EQ(q->verb, SimVerb::kBus);
  EXPECT_EQ(q->bus, 2u);
  // The rate comes first and the time per command second, whatever the order of the options.
  EXPECT_EQ(q->bus_figures, (BusFigures{30000, 5}));
  q = Parse({"bus", "1"}, error);
  ASSERT_TRUE(q) << error;
  // A bus named without figures gets the default ones and is not an error.
  EXPECT_EQ(q->bus_figures, BusFigures{});
  EXPECT_TRUE(Parse({"--help"}, error));
  EXPECT_TRUE(Parse({"list"}, error));
}

TEST(SimCommandLine, BadInputGetsOneLine) {
  // Many rows sit just outside a limit: chips 0 and 9, flash type 256, bus 0 and 65, a write cache
  // of 511 bytes, and a name of 25 characters. Others depend on the rest of the description, such
  // as 2000 zone blocks on a disk of 1024. --write-protect is a bare switch for plug but needs on
  // or off for set, so "=on" is refused in the one and "maybe" in the other.
  const std::vector<std::vector<std::string>> bad = {
      {},
      {"frob"},
      {"plug", "--colour", "red"},
      {"plug", "--chips"},
      {"plug", "--chips", "0"},
      {"plug", "--chips", "9"},
      {"plug", "--blocks", "x"},
      {"plug", "--block-sectors", "100"},
      {"plug", "--block-sectors", "2048"},
      {"plug", "--flash-type", "256"},
      {"plug", "--flash-id", "EC D5"},
      {"plug", "--bad", "0:5,"},
      {"plug", "--bad", "0:1024"},  // past the default 1024 blocks
      {"plug", "--weak", "0:1"},
      {"plug", "--zone-blocks", "2000"},
      {"plug", "--ident", "QM7140SECRAUTO  RuzUD202X"},
      {"plug", "--fail-after", "-1"},
      {"plug", "--wrap-at", "0"},
      {"plug", "--wrap-at"},
      {"plug", "--drop-writes", "5"},
      {"plug", "--drop-writes", "5:0"},
      {"plug", "--drop-writes", "x:3"},
      {"plug", "--write-cache", "511"},
      {"plug", "--write-cache"},
      {"plug", "--write-protect=on"},
      {"unplug"},
      {"unplug", "0"},
      {"unplug", "1", "2"},
      {"replug"},
      {"replug", "1", "2"},
      {"list", "extra"},
      {"set", "1"},
      {"set", "1", "--write-protect", "maybe"},
      {"export", "1"},
      {"export", "1", "--disk"},
      {"export", "1", "--tape", "x"},
      {"--dir"},
      {"plug", "--bus", "0"},
      {"plug", "--bus", "65"},
      {"bus"},
      {"bus", "0"},
      {"bus", "1", "--rate", "0"},
      {"bus", "1", "--rate"},
      {"bus", "1", "--speed", "3"},
  };
  for (const auto& args : bad) {
    std::string error;
    EXPECT_FALSE(Parse(args, error).has_value()) << testing::PrintToString(args);
    EXPECT_FALSE(error.empty());
    // The reason must not hold a line break even at its end, so the caller decides how to finish
    // the line.
    EXPECT_EQ(error.find('\n'), std::string::npos);
  }
}

}  // namespace
