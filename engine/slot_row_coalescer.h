// SlotRowCoalescer: the window's rows at the pace of its paints.
//
// Between two paints of the window a stage may change its row's text and position many times;
// only the last of each can be seen. The coalescer stands between SlotRows and the window that
// draws them: a text or a position change only marks its row, and the window shows the row's
// latest text and position when it paints. The first change after a quiet interval is shown at
// once; the ones that follow within the interval wait for the window's single-shot timer (or
// for the next change that finds the interval passed), so a row is drawn at most once an
// interval however fast its messages come.
//
// Every other change (range, caption, buttons, result) is shown at once, after the row's
// marked text and position: it keeps its order with what came before it in its row (a range
// after a position, a result after a stage's last text). ShowAll shows every marked row, for a
// change of the whole window that must come after every row's (the main buttons coming back at
// the end of the runs).
//
// SlotRows itself takes every message, so the window's data, its record of the run's last text
// and the workers' hand-overs are as they are without the coalescer; only the drawing waits.
// Window thread only.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>

#include "engine/slot_model.h"
#include "engine/slot_rows.h"

namespace engine {

class SlotRowCoalescer final : public SlotRows::Listener {
 public:
  using Clock = std::chrono::steady_clock;
  // About a screen's frame: a row drawn more often than this shows nobody anything more.
  static constexpr std::chrono::milliseconds kPaintInterval{16};

  // What the window does for the coalescer.
  class View {
   public:
    virtual ~View() = default;
    // Shows one change of the row, read from the row's current state.
    virtual void ShowChange(int slot, SlotRows::Change change) = 0;
    // Asks for one call of OnPaintTimer after `delay` (replacing an earlier request).
    virtual void PaintAfter(Clock::duration delay) = 0;
    virtual Clock::time_point Now() const { return Clock::now(); }
  };

  explicit SlotRowCoalescer(View& view, Clock::duration interval = kPaintInterval)
      : view_(view), interval_(interval) {}

  void RowChanged(int slot, SlotRows::Change change) override;
  // The window's timer: shows the marked rows once the interval since the last paint is over.
  void OnPaintTimer();
  // Shows every marked row now.
  void ShowAll();
  // Whether the row has a text or position not shown yet.
  bool Marked(int slot) const;

 private:
  enum Mark : std::uint8_t { kTextMark = 1, kPositionMark = 2 };
  void ShowMarked(int slot);
  void Paint(Clock::time_point now);
  bool IntervalOver(Clock::time_point now) const { return !painted_ || now - last_paint_ >= interval_; }
  void AskTimer(Clock::duration delay);

  View& view_;
  const Clock::duration interval_;
  std::array<std::uint8_t, kSlotCount> marks_{};
  int marked_rows_ = 0;
  bool timer_asked_ = false;
  bool painted_ = false;  // nothing drawn yet: the first change is shown at once
  Clock::time_point last_paint_{};
};

}  // namespace engine
