// The udev watcher on the machine's own udev netlink group. Where no udev daemon runs, the
// test sends the daemon's messages itself (it may when it holds the rights to), so the whole
// path from the socket to the station's callback is exercised.
#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kestrel/sg/hotplug_batch.h"
#include "kestrel/sg/sg_backend.h"
#include "kestrel/sg/udev_watcher.h"

namespace {

using namespace kestrel::sg;

// The multicast group of the messages udev sends after its rules have run.
constexpr unsigned kUdevGroup = 2;
constexpr std::uint32_t kUdevMagic = 0xfeedcafe;

// MurmurHash2 with seed 0: the hash udev puts in a message's header so that a monitor's
// socket filter can drop subsystems it does not want.
std::uint32_t Murmur2(const std::string& s) {
  const std::uint32_t m = 0x5bd1e995;
  std::uint32_t h = static_cast<std::uint32_t>(s.size());
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t len = s.size();
  while (len >= 4) {
    std::uint32_t k = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
    k *= m;
    k ^= k >> 24;
    k *= m;
    h *= m;
    h ^= k;
    p += 4;
    len -= 4;
  }
  switch (len) {
    case 3: h ^= p[2] << 16; [[fallthrough]];
    case 2: h ^= p[1] << 8; [[fallthrough]];
    case 1: h ^= p[0]; h *= m;
  }
  h ^= h >> 13;
  h *= m;
  h ^= h >> 15;
  return h;
}

// The header of a message from udev on its netlink group.
struct UdevHeader {
  char prefix[8];
  std::uint32_t magic;
  std::uint32_t header_size;
  std::uint32_t properties_off;
  std::uint32_t properties_len;
  std::uint32_t filter_subsystem_hash;
  std::uint32_t filter_devtype_hash;
  std::uint32_t filter_tag_bloom_hi;
  std::uint32_t filter_tag_bloom_lo;
};
static_assert(sizeof(UdevHeader) == 40);

// Sends one event as udev would; false when this process may not send to the group.
bool SendUdevEvent(int sock, const std::string& action, const std::string& subsystem,
                   const std::string& devtype, const std::string& name, unsigned seqnum) {
  const std::string devpath = "/devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/host9/target9:0:0/9:0:0:0/" +
                              subsystem + "/" + name;
  std::string props;
  for (const std::string& p : {"ACTION=" + action, "DEVPATH=" + devpath, "SUBSYSTEM=" + subsystem,
                               "DEVNAME=/dev/" + name, "SEQNUM=" + std::to_string(seqnum),
                               std::string("USEC_INITIALIZED=1")}) {
    props += p;
    props.push_back('\0');
  }
  if (!devtype.empty()) {
    props += "DEVTYPE=" + devtype;
    props.push_back('\0');
  }
  UdevHeader h{};
  std::memcpy(h.prefix, "libudev", 8);
  h.magic = htonl(kUdevMagic);
  h.header_size = sizeof h;
  h.properties_off = sizeof h;
  h.properties_len = static_cast<std::uint32_t>(props.size());
  h.filter_subsystem_hash = htonl(Murmur2(subsystem));
  h.filter_devtype_hash = devtype.empty() ? 0 : htonl(Murmur2(devtype));
  std::vector<char> message(sizeof h + props.size());
  std::memcpy(message.data(), &h, sizeof h);
  std::memcpy(message.data() + sizeof h, props.data(), props.size());
  sockaddr_nl to{};
  to.nl_family = AF_NETLINK;
  to.nl_groups = kUdevGroup;
  return ::sendto(sock, message.data(), message.size(), 0, reinterpret_cast<sockaddr*>(&to),
                  sizeof to) == static_cast<ssize_t>(message.size());
}

// A network namespace of the test's own, so that the udev messages of other processes (and
// of tests running beside this one) never reach its watcher, nor its messages theirs.
bool IsolateNetwork() { return ::unshare(CLONE_NEWNET) == 0; }

// Notifications received by a callback, waited for with a generous limit (never timed).
class Received {
 public:
  void Add(bool arrived) {
    std::lock_guard lock(mutex_);
    notices_.push_back(arrived);
    cv_.notify_all();
  }
  std::vector<bool> WaitFor(std::size_t n) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, std::chrono::seconds(10), [&] { return notices_.size() >= n; });
    return notices_;
  }
  std::vector<bool> Now() {
    std::lock_guard lock(mutex_);
    return notices_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<bool> notices_;
};

TEST(UdevWatcher, StartsStopsAndRestarts) {
  CUdevWatcher watcher;
  std::atomic<int> calls{0};
  if (!watcher.Start([&](bool) { ++calls; }))
    GTEST_SKIP() << "no udev monitor on this system (netlink socket refused)";
  // A second start replaces the first watch; stopping twice is harmless.
  ASSERT_TRUE(watcher.Start([&](bool) { ++calls; }));
  watcher.Stop();
  watcher.Stop();
  ASSERT_TRUE(watcher.Start([&](bool) { ++calls; }));
}  // the destructor stops the running watch

TEST(UdevWatcher, OnePlugGivesOneArrivalAndOneUnplugOneRemoval) {
  if (!IsolateNetwork()) GTEST_SKIP() << "no network namespace of its own for the udev messages";
  Received received;
  CUdevWatcher watcher;
  if (!watcher.Start([&](bool arrived) { received.Add(arrived); }))
    GTEST_SKIP() << "no udev monitor on this system (netlink socket refused)";
  const int sock = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
  ASSERT_GE(sock, 0);
  // A USB disk's plugging: its block device, a partition (filtered out), its sg node.
  const bool sent = SendUdevEvent(sock, "add", "block", "disk", "sdq", 1);
  if (!sent) {
    ::close(sock);
    GTEST_SKIP() << "this process may not send on udev's netlink group";
  }
  ASSERT_TRUE(SendUdevEvent(sock, "add", "block", "partition", "sdq1", 2));
  ASSERT_TRUE(SendUdevEvent(sock, "add", "scsi_generic", "", "sg9", 3));
  ASSERT_TRUE(SendUdevEvent(sock, "change", "block", "disk", "sdq", 4));
  EXPECT_EQ(received.WaitFor(1), std::vector<bool>{true});

  ASSERT_TRUE(SendUdevEvent(sock, "remove", "scsi_generic", "", "sg9", 5));
  ASSERT_TRUE(SendUdevEvent(sock, "remove", "block", "disk", "sdq", 6));
  EXPECT_EQ(received.WaitFor(2), (std::vector<bool>{true, false}));

  // Events of a subsystem the watcher does not follow give nothing; after a stop nothing
  // more arrives.
  ASSERT_TRUE(SendUdevEvent(sock, "add", "net", "", "eth7", 7));
  watcher.Stop();
  ASSERT_TRUE(SendUdevEvent(sock, "add", "block", "disk", "sdr", 8));
  std::this_thread::sleep_for(std::chrono::milliseconds(2 * kHotplugSettleMs));
  EXPECT_EQ(received.Now(), (std::vector<bool>{true, false}));
  ::close(sock);
}

TEST(UdevWatcher, StopFromItsOwnCallback) {
  if (!IsolateNetwork()) GTEST_SKIP() << "no network namespace of its own for the udev messages";
  CUdevWatcher watcher;
  Received received;
  if (!watcher.Start([&](bool arrived) {
        watcher.Stop();  // no further callbacks, and no wait for itself
        received.Add(arrived);  // after the stop, so that the test sees it done
      }))
    GTEST_SKIP() << "no udev monitor on this system (netlink socket refused)";
  const int sock = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
  ASSERT_GE(sock, 0);
  // A disk replaced within the settle time: removal and arrival, but the callback stops
  // the watch after the first.
  if (!SendUdevEvent(sock, "remove", "block", "disk", "sds", 1)) {
    ::close(sock);
    GTEST_SKIP() << "this process may not send on udev's netlink group";
  }
  ASSERT_TRUE(SendUdevEvent(sock, "add", "block", "disk", "sds", 2));
  EXPECT_EQ(received.WaitFor(1), std::vector<bool>{false});
  std::this_thread::sleep_for(std::chrono::milliseconds(2 * kHotplugSettleMs));
  EXPECT_EQ(received.Now(), std::vector<bool>{false});
  ::close(sock);
}

TEST(UdevWatcher, BackendWatchFollowsItsCallback) {
  CSgBackend backend(SgSystem{});
  if (!backend.Watch([](bool) {})) GTEST_SKIP() << "no udev monitor on this system";
  EXPECT_TRUE(backend.Watch([](bool) {}));
  EXPECT_TRUE(backend.Watch(nullptr));
  EXPECT_TRUE(backend.Watch(nullptr));
}

}  // namespace
