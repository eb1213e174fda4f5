/*
 * Checks a thread that is created waiting and runs its body only once resumed. The order is
 * Create, Resume, Join; joining or destroying without a resume discards the body unrun, after
 * which the object can create another thread. Atomic counters record what ran.
 */
#include "platform/suspended_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using platform::SuspendedThread;
using namespace std::chrono_literals;

TEST(SuspendedThread, BodyNeverRunsBeforeResumeAndRunsOnceAfter) {
  std::atomic<int> runs{0};
  SuspendedThread t;
  ASSERT_TRUE(t.Create([&] { runs.fetch_add(1); }));
  EXPECT_TRUE(t.IsCreated());
  // Gives a body that wrongly started early time to show itself.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(runs.load(), 0);
  EXPECT_FALSE(t.IsFinished());
  EXPECT_TRUE(t.Resume());
  EXPECT_FALSE(t.Resume()) << "a second resume must not run the body again";
  t.Join();
  EXPECT_EQ(runs.load(), 1);
  EXPECT_TRUE(t.IsFinished());
}

TEST(SuspendedThread, NeverResumedThreadIsDiscardedWithoutRunning) {
  std::atomic<int> runs{0};
  {
    SuspendedThread t;
    ASSERT_TRUE(t.Create([&] { runs.fetch_add(1); }));
  }  // destroyed while suspended
  EXPECT_EQ(runs.load(), 0);

  SuspendedThread t;
  ASSERT_TRUE(t.Create([&] { runs.fetch_add(1); }));
  t.Join();
  EXPECT_EQ(runs.load(), 0);
  EXPECT_FALSE(t.Resume()) << "a discarded thread cannot be resumed";
  // After the old thread is gone the object makes a fresh one.
  ASSERT_TRUE(t.Create([&] { runs.fetch_add(10); }));
  // The second Create must fail while the first body still waits, and must not replace it: the
  // count ends at 10.
  EXPECT_FALSE(t.Create([] {})) << "one thread at a time";
  ASSERT_TRUE(t.Resume());
  t.Join();
  EXPECT_EQ(runs.load(), 10);
}

TEST(SuspendedThread, ResumeWithoutCreateFails) {
  SuspendedThread t;
  EXPECT_FALSE(t.IsCreated());
  EXPECT_FALSE(t.Resume());
  t.Join();  // nothing to do, no hang
}

// Each body sets its own bit, and only even indexes are resumed, so bits 0, 2, up to 14 give
// 0x5555. The odd threads are discarded when the array is destroyed, before the mask they refer
// to.
TEST(SuspendedThread, SixteenThreadsWaitAtTheirGatesUntilEachIsResumed) {
  std::atomic<int> mask{0};
  SuspendedThread threads[16];
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(threads[i].Create([&, i] { mask.fetch_or(1 << i); }));
  for (int i = 0; i < 16; i += 2) threads[i].Resume();
  for (int i = 0; i < 16; i += 2) threads[i].Join();
  EXPECT_EQ(mask.load(), 0x5555);
}

}  // namespace
