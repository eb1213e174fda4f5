#include "platform/ui_channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using platform::QueuedUiChannel;
using platform::UiMessage;
using namespace std::chrono_literals;

// Each sender sends single messages and pairs in turn; a send returns only once everything it
// handed over has been handled, and each sender's messages arrive in the order sent.
TEST(UiChannel, SixteenSendersArriveInOrderAndEachBlocksUntilHandled) {
  constexpr int kSenders = 16;
  constexpr int kMessages = 300;  // a whole number of single-then-pair rounds
  std::vector<std::vector<std::int64_t>> seen(kSenders);  // touched on the UI thread only
  std::vector<std::atomic<int>> handled(kSenders);
  std::atomic<int> total{0};
  std::thread::id ui = std::this_thread::get_id();
  bool wrong_thread = false;
  QueuedUiChannel channel([&](const UiMessage& m) {
    if (std::this_thread::get_id() != ui) wrong_thread = true;
    seen[m.slot].push_back(m.value);
    handled[m.slot].fetch_add(1);
    total.fetch_add(1);
  });

  std::atomic<int> returned_early{0};
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([&, s] {
      for (int i = 0; i < kMessages;) {
        if (i % 3 == 0) {
          channel.Send(UiMessage{1, s, i++, {}});
        } else {
          UiMessage pair[2] = {UiMessage{1, s, i, {}}, UiMessage{2, s, i + 1, {}}};
          channel.SendAll(pair);
          i += 2;
        }
        // Every message this sender handed over so far has been handled.
        if (handled[s].load() != i) returned_early.fetch_add(1);
      }
    });
  }
  while (total.load() < kSenders * kMessages) channel.PumpFor(5ms);
  for (auto& t : senders) t.join();

  EXPECT_FALSE(wrong_thread);
  EXPECT_EQ(returned_early.load(), 0);
  for (int s = 0; s < kSenders; ++s) {
    ASSERT_EQ(seen[s].size(), static_cast<std::size_t>(kMessages));
    for (int i = 0; i < kMessages; ++i) EXPECT_EQ(seen[s][i], i) << "sender " << s;
  }
}

TEST(UiChannel, SenderWaitsWhileTheUiThreadHasNotPumped) {
  std::atomic<bool> returned{false};
  int value = 0;
  QueuedUiChannel channel([&](const UiMessage& m) { value = static_cast<int>(m.value); });
  std::thread worker([&] {
    channel.Send(UiMessage{2, 0, 42, {}});
    returned = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(returned.load());
  while (channel.Pump() == 0) std::this_thread::sleep_for(1ms);
  worker.join();
  EXPECT_TRUE(returned.load());
  EXPECT_EQ(value, 42);
}

TEST(UiChannel, SendOnTheUiThreadRunsAtOnceAndCloseReleasesWaiters) {
  int calls = 0;
  QueuedUiChannel channel([&](const UiMessage&) { ++calls; });
  channel.Send(UiMessage{});
  EXPECT_EQ(calls, 1);

  std::thread worker([&] { channel.Send(UiMessage{3, 1, 0, {}}); });
  std::thread pair_sender([&] {
    UiMessage pair[2] = {UiMessage{3, 2, 0, {}}, UiMessage{3, 2, 1, {}}};
    channel.SendAll(pair);
  });
  std::this_thread::sleep_for(20ms);
  channel.Close();  // the UI is going away: the worker must not hang
  worker.join();
  pair_sender.join();
  std::thread late([&] { channel.Send(UiMessage{3, 1, 0, {}}); });
  late.join();
  EXPECT_EQ(calls, 1);
}

TEST(UiChannel, WakeEndsAWaitWithoutMessages) {
  QueuedUiChannel channel([](const UiMessage&) {});
  std::thread waker([&] {
    std::this_thread::sleep_for(20ms);
    channel.Wake();
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(channel.PumpFor(10s), 0u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  waker.join();
}

}  // namespace
