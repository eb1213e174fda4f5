// The pacer of progress reports, over times the test gives it.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/progress_pacer.h"

namespace platform {
namespace {

using Clock = CProgressPacer::Clock;
using std::chrono::milliseconds;

std::vector<UiMessage> Report(int n) {
  UiMessage m;
  m.value = n;
  return {m};
}

std::vector<std::int64_t> Values(const std::vector<UiMessage>& messages) {
  std::vector<std::int64_t> out;
  for (const UiMessage& m : messages) out.push_back(m.value);
  return out;
}

TEST(ProgressPacer, TheFirstReportGoesAtOnceTheRestAtMostOneAnIntervalAndTheLastIsKept) {
  CProgressPacer pacer;
  const Clock::time_point t0 = Clock::now();
  std::vector<std::int64_t> sent;
  // A report every millisecond for a second.
  for (int n = 0; n < 1000; ++n) {
    for (std::int64_t v : Values(pacer.Offer(Report(n), t0 + milliseconds(n)))) sent.push_back(v);
  }
  // The kept report goes out before whatever comes next.
  for (std::int64_t v : Values(pacer.TakeKept())) sent.push_back(v);
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.front(), 0);
  EXPECT_EQ(sent.back(), 999);
  // One report an interval (100 ms): 0, 100, ..., 900, and the last.
  EXPECT_EQ(sent, (std::vector<std::int64_t>{0, 100, 200, 300, 400, 500, 600, 700, 800, 900, 999}));
  EXPECT_TRUE(pacer.TakeKept().empty());
}

TEST(ProgressPacer, AfterAnyOtherMessageTheNextReportGoesAtOnce) {
  CProgressPacer pacer;
  const Clock::time_point t0 = Clock::now();
  EXPECT_EQ(Values(pacer.Offer(Report(1), t0)), std::vector<std::int64_t>{1});
  EXPECT_TRUE(pacer.Offer(Report(2), t0 + milliseconds(1)).empty());
  // Another message: the kept report first, and the next report is not held.
  EXPECT_EQ(Values(pacer.TakeKept()), std::vector<std::int64_t>{2});
  EXPECT_EQ(Values(pacer.Offer(Report(3), t0 + milliseconds(2))), std::vector<std::int64_t>{3});
  // A report after a quiet interval goes at once and replaces the kept one.
  EXPECT_TRUE(pacer.Offer(Report(4), t0 + milliseconds(3)).empty());
  EXPECT_EQ(Values(pacer.Offer(Report(5), t0 + milliseconds(200))), std::vector<std::int64_t>{5});
  EXPECT_TRUE(pacer.TakeKept().empty());
}

}  // namespace
}  // namespace platform
