#include "platform/ui_channel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using platform::QueuedUiChannel;
using platform::UiMessage;
using namespace std::chrono_literals;

// Pumps until `done` holds, for at most ten seconds; false when it never did.
template <typename Done>
bool PumpUntil(QueuedUiChannel& channel, Done done) {
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    channel.PumpFor(1ms);
  }
  return true;
}

// Waits (without pumping) until `done` holds, for at most ten seconds.
template <typename Done>
bool WaitUntil(Done done) {
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

UiMessage Text(std::int32_t slot, std::int64_t value) {
  return UiMessage{1, slot, value, platform::GbkText("text " + std::to_string(value))};
}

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

// Hand-overs of one, two and three messages in turn, from sixteen workers at once: each worker's
// messages arrive in the order sent, texts intact, and a hand-over returns only once the one
// before it has been handled; all of it is handled by the time the workers have ended.
TEST(UiChannel, HandOversOfSixteenWorkersArriveInOrderAndEachWaitsForTheOneBefore) {
  constexpr int kSenders = 16;
  constexpr int kMessages = 3000;  // a whole number of one-two-three rounds
  std::vector<std::vector<std::int64_t>> seen(kSenders);  // touched on the UI thread only
  std::vector<std::atomic<int>> handled(kSenders);
  std::atomic<int> total{0};
  std::atomic<int> wrong_text{0};
  QueuedUiChannel channel([&](const UiMessage& m) {
    if (m.text.bytes() != "text " + std::to_string(m.value)) wrong_text.fetch_add(1);
    seen[m.slot].push_back(m.value);
    handled[m.slot].fetch_add(1);
    total.fetch_add(1);
  });
  std::atomic<int> ahead{0};  // hand-overs that returned before the previous one was handled
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([&, s] {
      int before = 0;  // messages handed over before the last hand-over
      for (int i = 0, size = 1; i < kMessages; size = size % 3 + 1) {
        std::vector<UiMessage> batch;
        for (int j = 0; j < size; ++j) batch.push_back(Text(s, i + j));
        channel.HandOver(batch);
        if (handled[s].load() < before) ahead.fetch_add(1);
        before = i;
        i += size;
      }
    });
  }
  EXPECT_TRUE(PumpUntil(channel, [&] { return total.load() == kSenders * kMessages; }));
  for (auto& t : senders) t.join();
  EXPECT_EQ(ahead.load(), 0);
  EXPECT_EQ(wrong_text.load(), 0);
  for (int s = 0; s < kSenders; ++s) {
    ASSERT_EQ(seen[s].size(), static_cast<std::size_t>(kMessages));
    for (int i = 0; i < kMessages; ++i) ASSERT_EQ(seen[s][i], i) << "sender " << s;
  }
}

// A hand-over returns before the window has handled it; the next one and Flush wait for it.
TEST(UiChannel, AHandOverReturnsAtOnceAndTheNextHandOverAndFlushWaitForIt) {
  std::vector<std::int64_t> seen;
  QueuedUiChannel channel([&](const UiMessage& m) { seen.push_back(m.value); });
  std::atomic<int> step{0};
  std::thread worker([&] {
    UiMessage first = Text(0, 1);
    channel.HandOver({&first, 1});
    step = 1;
    UiMessage second = Text(0, 2);
    channel.HandOver({&second, 1});
    step = 2;
    channel.Flush();
    step = 3;
  });
  ASSERT_TRUE(WaitUntil([&] { return step.load() >= 1; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(step.load(), 1);  // the second hand-over waits for the first, which waits for a pump
  EXPECT_TRUE(seen.empty());
  EXPECT_TRUE(PumpUntil(channel, [&] { return step.load() >= 2; }));
  EXPECT_EQ(seen.front(), 1);
  EXPECT_TRUE(PumpUntil(channel, [&] { return step.load() == 3; }));
  worker.join();
  EXPECT_EQ(seen, (std::vector<std::int64_t>{1, 2}));
}

// A worker that ends straight after its hand-over ends only once the window has handled it:
// nothing it handed over is lost or read after its thread has gone.
TEST(UiChannel, AWorkerThatEndsRightAfterAHandOverWaitsForItsMessages) {
  constexpr int kWorkers = 8;
  std::vector<std::string> texts;
  QueuedUiChannel channel([&](const UiMessage& m) { texts.push_back(m.text.bytes()); });
  std::atomic<int> returned{0};
  std::atomic<int> ended{0};
  std::vector<std::thread> workers;
  for (int k = 0; k < kWorkers; ++k) {
    workers.emplace_back([&, k] {
      UiMessage pair[2] = {Text(k, 10 * k), Text(k, 10 * k + 1)};
      channel.HandOver(pair);
      returned.fetch_add(1);
    });
  }
  ASSERT_TRUE(WaitUntil([&] { return returned.load() == kWorkers; }));
  std::this_thread::sleep_for(20ms);  // the workers are ending: their records must stay
  std::thread joiner([&] {
    for (auto& t : workers) t.join();
    ended = 1;
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(ended.load(), 0);  // no worker has ended with its messages unhandled
  EXPECT_TRUE(PumpUntil(channel, [&] { return ended.load() == 1; }));
  joiner.join();
  std::sort(texts.begin(), texts.end());
  std::vector<std::string> expected;
  for (int k = 0; k < kWorkers; ++k) {
    expected.push_back(Text(k, 10 * k).text.bytes());
    expected.push_back(Text(k, 10 * k + 1).text.bytes());
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(texts, expected);
}

// Closing while workers keep handing over: what is queued is released unhandled, nothing is
// handled after Close, and every worker, flushing or ending, gets through.
TEST(UiChannel, NothingIsHandledAfterCloseAndNoWorkerHangsOnIt) {
  constexpr int kWorkers = 8;
  std::atomic<bool> closed{false};
  std::atomic<int> after_close{0};
  std::atomic<int> handled{0};
  QueuedUiChannel channel([&](const UiMessage&) {
    if (closed.load()) after_close.fetch_add(1);
    handled.fetch_add(1);
  });
  std::atomic<bool> stop{false};
  std::atomic<int> sent{0};
  std::vector<std::thread> workers;
  for (int k = 0; k < kWorkers; ++k) {
    workers.emplace_back([&, k] {
      for (int i = 0; !stop.load(); ++i) {
        UiMessage m = Text(k, i);
        channel.HandOver({&m, 1});
        sent.fetch_add(1);
        if (i % 7 == 0) channel.Flush();
      }
    });
  }
  ASSERT_TRUE(PumpUntil(channel, [&] { return handled.load() > 1000; }));
  // Closed on the UI thread between two pumps: no pump of it runs afterwards.
  closed = true;
  channel.Close();
  const int sent_at_close = sent.load();
  for (int i = 0; i < 20; ++i) channel.PumpFor(1ms);
  ASSERT_TRUE(WaitUntil([&] { return sent.load() > sent_at_close + 100; }));  // still sending, unhindered
  stop = true;
  for (auto& t : workers) t.join();
  EXPECT_EQ(after_close.load(), 0);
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
