/*
 * Checks the one pending flash descriptor that detection sets and a build takes: taking it clears
 * the pending mark, while the bytes stay behind for a later detection without a match.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "engine/flash_descriptor.h"

namespace engine {
namespace {

// The descriptor is state shared by the whole process, so the reset comes first.
TEST(FlashDescriptor, IsTakenOnceAfterDetectionSetsItAndAMissKeepsTheOldDescriptor) {
  ResetFlashDescriptor();
  FlashDescriptorBytes out{};
  EXPECT_FALSE(TakeFlashDescriptor(out));

  FlashDescriptorBytes d{};
  d[0] = 0x01;
  d[2] = 0x02;
  SetFlashDescriptorPending(d);
  EXPECT_TRUE(FlashDescriptorPending());
  ASSERT_TRUE(TakeFlashDescriptor(out));
  EXPECT_EQ(out, d);
  EXPECT_FALSE(FlashDescriptorPending());
  EXPECT_FALSE(TakeFlashDescriptor(out));

  // A detection that matched nothing still marks a descriptor pending: the last one matched.
  SetFlashDescriptorPending(std::nullopt);
  FlashDescriptorBytes again{};
  ASSERT_TRUE(TakeFlashDescriptor(again));
  EXPECT_EQ(again, d);
}

// Eight threads race for one descriptor in each round. If testing and clearing the mark were
// separate steps, two of them could both succeed and takers would exceed 1.
TEST(FlashDescriptor, ConcurrentBuildsTakeAPendingDescriptorExactlyOnce) {
  ResetFlashDescriptor();
  for (int round = 0; round < 50; ++round) {
    FlashDescriptorBytes d{};
    d[0] = static_cast<std::uint8_t>(round);
    SetFlashDescriptorPending(d);
    std::atomic<int> takers{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&] {
        FlashDescriptorBytes out{};
        if (TakeFlashDescriptor(out)) {
          // The round number stored in byte 0 shows that the taker got this round's descriptor and
          // not an older one.
          EXPECT_EQ(out[0], round);
          takers.fetch_add(1);
        }
      });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(takers.load(), 1);
  }
}

}  // namespace
}  // namespace engine
