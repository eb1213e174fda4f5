// Slot messages through a channel that wants a reading pace: whatever the pace, a stage's first
// and last texts and every failure text arrive, each slot's messages in the order sent.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "engine/slot_messages.h"
#include "platform/gbk_text.h"
#include "platform/ui_channel.h"

namespace engine {
namespace {

platform::GbkText T(const std::string& ascii) { return platform::GbkText(ascii); }

// What one slot's row received: its texts, and the position that followed each report text.
struct Row {
  std::vector<std::string> texts;
  std::vector<std::int64_t> positions;
};

// A stage as the erase and scan stages speak: a first text, a report for every block, a
// failure text halfway, reports in the other order, a last text.
void Stage(int slot, int blocks) {
  SendSlotText(slot, T("first"));
  for (int n = 0; n < blocks; ++n) SendSlotTextThenPos(slot, T("r" + std::to_string(n)), n);
  SendFailureText(slot, T("failure"));
  for (int n = blocks; n < 2 * blocks; ++n) SendSlotPosThenText(slot, n, T("p" + std::to_string(n)));
  SendSlotText(slot, T("last"));
  FlushSlotMessages();
  TakeFailureText(slot);
}

TEST(PacedSlotMessages, FirstLastAndFailureTextsAlwaysArriveInOrder) {
  std::map<int, Row> rows;
  platform::QueuedUiChannel channel([&](const platform::UiMessage& m) {
    Row& r = rows[m.slot];
    if (m.id == WM_SLOT_TEXT) r.texts.push_back(m.text.bytes());
    if (m.id == WM_SLOT_POS) r.positions.push_back(m.value);
  });
  channel.SetProgressPacing(platform::ProgressPacing::kReadingPace);
  SetSlotChannel(&channel);
  constexpr int kBlocks = 3000;
  std::atomic<int> finished{0};
  std::vector<std::thread> workers;
  for (int slot = 0; slot < 2; ++slot) {
    workers.emplace_back([&, slot] {
      Stage(slot, kBlocks);
      finished.fetch_add(1);
      channel.Wake();
    });
  }
  // One thread that speaks for two slots in turn: neither slot's last report is lost to the
  // other's.
  workers.emplace_back([&] {
    for (int n = 0; n < kBlocks; ++n) {
      SendSlotTextThenPos(2, T("r" + std::to_string(n)), n);
      SendSlotTextThenPos(3, T("r" + std::to_string(n)), n);
    }
    FlushSlotMessages();
    finished.fetch_add(1);
    channel.Wake();
  });
  while (finished.load() < 3) channel.PumpFor(std::chrono::milliseconds(50));
  for (auto& w : workers) w.join();
  channel.Pump();
  SetSlotChannel(nullptr);

  const std::string last_before = "r" + std::to_string(kBlocks - 1);
  const std::string first_after = "p" + std::to_string(kBlocks);
  const std::string last_after = "p" + std::to_string(2 * kBlocks - 1);
  for (int slot = 0; slot < 2; ++slot) {
    SCOPED_TRACE(slot);
    const std::vector<std::string>& t = rows[slot].texts;
    ASSERT_GE(t.size(), 7u);
    EXPECT_EQ(t[0], "first");
    EXPECT_EQ(t[1], "r0");
    const auto failure = std::find(t.begin(), t.end(), "failure");
    ASSERT_NE(failure, t.end());
    EXPECT_EQ(*(failure - 1), last_before);
    EXPECT_EQ(*(failure + 1), first_after);
    EXPECT_EQ(t[t.size() - 2], last_after);
    EXPECT_EQ(t.back(), "last");
    // The positions of the reports that arrived rise, and the bar ends at the last block.
    const std::vector<std::int64_t>& p = rows[slot].positions;
    EXPECT_TRUE(std::is_sorted(p.begin(), p.end()));
    ASSERT_FALSE(p.empty());
    EXPECT_EQ(p.back(), 2 * kBlocks - 1);
  }
  for (int slot = 2; slot < 4; ++slot) {
    ASSERT_FALSE(rows[slot].texts.empty()) << slot;
    EXPECT_EQ(rows[slot].texts.back(), last_before) << slot;
    EXPECT_EQ(rows[slot].positions.back(), kBlocks - 1) << slot;
  }
}

TEST(PacedSlotMessages, AChannelThatWantsEveryReportGetsEveryOne) {
  std::vector<std::string> texts;
  platform::QueuedUiChannel channel([&](const platform::UiMessage& m) {
    if (m.id == WM_SLOT_TEXT) texts.push_back(m.text.bytes());
  });
  SetSlotChannel(&channel);
  std::atomic<bool> done{false};
  std::thread worker([&] {
    Stage(0, 200);
    done.store(true);
    channel.Wake();
  });
  while (!done.load()) channel.PumpFor(std::chrono::milliseconds(50));
  worker.join();
  channel.Pump();
  SetSlotChannel(nullptr);
  EXPECT_EQ(texts.size(), 1u + 200 + 1 + 200 + 1);
}

}  // namespace
}  // namespace engine
