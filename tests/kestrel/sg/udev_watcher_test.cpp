// The udev watcher's start and stop, on the machine's own udev netlink socket.
#include <gtest/gtest.h>

#include <atomic>

#include "kestrel/sg/sg_backend.h"
#include "kestrel/sg/udev_watcher.h"

namespace {

using namespace kestrel::sg;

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

TEST(UdevWatcher, BackendWatchFollowsItsCallback) {
  CSgBackend backend(SgSystem{});
  if (!backend.Watch([](bool) {})) GTEST_SKIP() << "no udev monitor on this system";
  EXPECT_TRUE(backend.Watch([](bool) {}));
  EXPECT_TRUE(backend.Watch(nullptr));
  EXPECT_TRUE(backend.Watch(nullptr));
}

}  // namespace
