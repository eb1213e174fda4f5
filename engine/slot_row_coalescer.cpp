#include "engine/slot_row_coalescer.h"

namespace engine {

void SlotRowCoalescer::RowChanged(int slot, SlotRows::Change change) {
  if (slot < 0 || slot >= kSlotCount) return;
  const auto k = static_cast<std::size_t>(slot);
  if (change != SlotRows::Change::kText && change != SlotRows::Change::kPosition) {
    ShowMarked(slot);
    view_.ShowChange(slot, change);
    return;
  }
  if (marks_[k] == 0) ++marked_rows_;
  marks_[k] |= change == SlotRows::Change::kText ? kTextMark : kPositionMark;
  const Clock::time_point now = view_.Now();
  if (IntervalOver(now)) {
    Paint(now);
    return;
  }
  if (!timer_asked_) AskTimer(last_paint_ + interval_ - now);
}

void SlotRowCoalescer::OnPaintTimer() {
  timer_asked_ = false;
  if (marked_rows_ == 0) return;
  const Clock::time_point now = view_.Now();
  // A timer may come a little early: the rest of the interval is asked for again.
  if (IntervalOver(now)) Paint(now);
  else AskTimer(last_paint_ + interval_ - now);
}

void SlotRowCoalescer::ShowAll() {
  if (marked_rows_ == 0) return;
  Paint(view_.Now());
}

bool SlotRowCoalescer::Marked(int slot) const {
  return slot >= 0 && slot < kSlotCount && marks_[static_cast<std::size_t>(slot)] != 0;
}

void SlotRowCoalescer::ShowMarked(int slot) {
  const auto k = static_cast<std::size_t>(slot);
  const std::uint8_t marks = marks_[k];
  if (marks == 0) return;
  marks_[k] = 0;
  --marked_rows_;
  // The text first: a position that moves the fill draws the bar at once, with its new text.
  if ((marks & kTextMark) != 0) view_.ShowChange(slot, SlotRows::Change::kText);
  if ((marks & kPositionMark) != 0) view_.ShowChange(slot, SlotRows::Change::kPosition);
}

void SlotRowCoalescer::Paint(Clock::time_point now) {
  for (int k = 0; k < kSlotCount && marked_rows_ > 0; ++k) ShowMarked(k);
  painted_ = true;
  last_paint_ = now;
}

void SlotRowCoalescer::AskTimer(Clock::duration delay) {
  timer_asked_ = true;
  view_.PaintAfter(delay);
}

}  // namespace engine
