// The rows at the pace of the window's paints, on a clock of the test's own: what is shown when,
// in which order, and what the window is asked to time.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "engine/slot_row_coalescer.h"
#include "engine/slot_rows.h"

namespace engine {
namespace {

using std::chrono::milliseconds;

// Writes down every change shown (with the row's value at that moment) and every timer asked.
class LogView : public SlotRowCoalescer::View {
 public:
  // The view keeps a reference, not a copy, so the rows must outlive it and each log entry reads
  // them live.
  explicit LogView(const SlotRows& rows) : rows_(rows) {}

  // The log takes the value from the row rather than from the change. That is how merging becomes
  // visible: after T0=b and T0=c within one interval, a late paint can only log T0=c.
  void ShowChange(int slot, SlotRows::Change change) override {
    const SlotRow& row = rows_.Row(slot);
    std::ostringstream s;
    switch (change) {
      case SlotRows::Change::kText: s << 'T' << slot << '=' << row.text.bytes(); break;
      case SlotRows::Change::kPosition: s << 'P' << slot << '=' << row.position; break;
      case SlotRows::Change::kRange: s << 'R' << slot << '=' << row.range; break;
      case SlotRows::Change::kCaption: s << 'C' << slot << '=' << row.caption.bytes(); break;
      case SlotRows::Change::kButtons: s << 'B' << slot << '=' << row.start_enabled; break;
      case SlotRows::Change::kResult: s << 'X' << slot << '=' << static_cast<int>(row.result); break;
    }
    log.push_back(s.str());
  }
  // No timer runs here. The request is only written down, in whole milliseconds, and the step
  // "fire" later plays the timer's part, so a case decides whether it comes early, on time or not
  // at all.
  void PaintAfter(SlotRowCoalescer::Clock::duration delay) override {
    log.push_back("ask" + std::to_string(std::chrono::duration_cast<milliseconds>(delay).count()));
  }
  SlotRowCoalescer::Clock::time_point Now() const override { return now; }

  // The same 1000 ms base that Apply adds to every "t" step, so "t0" leaves the clock where it
  // starts.
  SlotRowCoalescer::Clock::time_point now{milliseconds(1000)};
  std::vector<std::string> log;

 private:
  const SlotRows& rows_;
};

struct Case {
  const char* name;
  // Steps: "t5" the clock at 5 ms, "T0=a" text, "P0=5" position, "R0=50" range, "C0=a" caption,
  // "B0=1" start button, "X0=2" result, "fire" the timer, "all" ShowAll.
  std::vector<std::string> steps;
  // Compared entry by entry, so a missing, extra or reordered change fails the case just as a
  // wrong value does.
  std::vector<std::string> shown;  // the view's log
};

// The expected delays follow from an interval of 16 ms since the last paint. A paint at t0 and a
// change at t1 give ask15, a change at t4 gives ask12, and a timer that fires at t10 gives ask6.
// In the last case T11=b appears at once, which shows that the rejected slots before it did not
// use up the interval.
std::vector<Case> Cases() {
  return {
      {"the first change is shown at once, the rest of the interval at the timer, only the latest",
       {"t0", "T0=a", "t1", "T0=b", "P0=5", "t2", "T0=c", "P0=6", "t16", "fire"},
       {"T0=a", "ask15", "T0=c", "P0=6"}},
      {"a timer that comes early asks for the rest of the interval",
       {"t0", "P1=1", "t4", "P1=2", "t10", "fire", "t16", "fire"},
       {"P1=1", "ask12", "ask6", "P1=2"}},
      {"a change after the interval is shown at once with every marked row",
       {"t0", "T2=a", "t3", "T3=b", "P2=9", "t17", "T4=c"},
       {"T2=a", "ask13", "P2=9", "T3=b", "T4=c"}},
      {"a timer with nothing marked shows nothing",
       {"t0", "T0=a", "t1", "T0=b", "all", "t16", "fire"},
       {"T0=a", "ask15", "T0=b"}},
      {"a range comes after the row's marked position, other rows stay marked",
       {"t0", "T5=a", "t1", "P5=80", "T6=z", "R5=40", "t16", "fire"},
       {"T5=a", "ask15", "P5=80", "R5=40", "T6=z"}},
      {"a failure's text and the result that follows it",
       {"t0", "T7=scan", "t1", "P7=300", "T7=failed", "T7=reason", "P7=0", "X7=2", "B7=1"},
       {"T7=scan", "ask15", "T7=reason", "P7=0", "X7=2", "B7=1"}},
      {"a caption and buttons between texts keep their order within the row",
       {"t0", "T8=a", "t1", "T8=b", "C8=sdb", "T8=c", "B8=0", "P8=3", "t16", "fire"},
       {"T8=a", "ask15", "T8=b", "C8=sdb", "T8=c", "B8=0", "P8=3"}},
      {"ShowAll shows each marked row once, text before position, and no other",
       {"t0", "P9=1", "t1", "P9=2", "T9=x", "T10=y", "P10=4", "P9=3", "all", "all"},
       {"P9=1", "ask15", "T9=x", "P9=3", "T10=y", "P10=4"}},
      {"rows that do not exist are left alone",
       {"t0", "T16=a", "P-1=3", "R16=5", "T11=b"},
       {"T11=b"}},
  };
}

// Returns void because FAIL() can only be used in a function that does, which is also why the two
// early steps may return the result of a void call.
void Apply(SlotRows& rows, SlotRowCoalescer& coalescer, LogView& view, const std::string& step) {
  if (step == "fire") return coalescer.OnPaintTimer();
  if (step == "all") return coalescer.ShowAll();
  if (step[0] == 't') {
    // Steps name absolute times from the base, not differences: "t4" followed by "t10" puts the
    // clock at 1010 ms, not 1014.
    view.now = SlotRowCoalescer::Clock::time_point{milliseconds(1000 + std::stoi(step.substr(1)))};
    return;
  }
  // The slot is whatever stands between the letter and the equals sign, so two digits and a minus
  // sign both work: "T16=a" gives slot 16 and "P-1=3" gives slot -1.
  const std::size_t eq = step.find('=');
  const int slot = std::stoi(step.substr(1, eq - 1));
  const std::string value = step.substr(eq + 1);
  switch (step[0]) {
    case 'T': rows.SetText(slot, platform::GbkText(value)); break;
    case 'P': rows.SetPos(slot, std::stoi(value)); break;
    case 'R': rows.SetRange(slot, std::stoi(value)); break;
    case 'C': rows.SetCaption(slot, platform::GbkText(value)); break;
    case 'B': rows.EnableStart(slot, value == "1"); break;
    case 'X': rows.SetResult(slot, static_cast<RowResult>(std::stoi(value))); break;
    default: FAIL() << "unknown step " << step;
  }
}

// Each case gets fresh rows, view and coalescer, so no mark or paint time carries over. The
// declaration order matters: the coalescer refers to the view and the view to the rows, and they
// are destroyed in reverse.
TEST(SlotRowCoalescer, ShowsEachRowsLatestTextAndPositionAtThePaintsAndEveryOtherChangeInOrder) {
  for (const Case& c : Cases()) {
    SlotRows rows;
    LogView view(rows);
    SlotRowCoalescer coalescer(view);
    rows.SetListener(&coalescer);
    for (const std::string& step : c.steps) Apply(rows, coalescer, view, step);
    EXPECT_EQ(view.log, c.shown) << c.name;
    // No case may end with a change still waiting, so its last steps must show everything, through
    // the timer, ShowAll or a change that is shown at once.
    for (int k = 0; k < kSlotCount; ++k) EXPECT_FALSE(coalescer.Marked(k)) << c.name << ", slot " << k;
  }
}

}  // namespace
}  // namespace engine
