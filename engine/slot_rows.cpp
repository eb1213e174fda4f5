/*
 * Stores new values in one slot's row and tells the listener what kind of value changed. An
 * invalid slot is ignored without a report. Otherwise the setters write the field first and,
 * except for Offer, call Notify last, so a listener that reads Row(slot) inside RowChanged finds
 * the new value. A report is sent even when the value is the same as before.
 */
#include "engine/slot_rows.h"

namespace engine {

SlotRows::SlotRows() {
  for (SlotRow& row : rows_) row.caption = NoDiskCaption();
}

const platform::GbkText& SlotRows::NoDiskCaption() { return QM_GBK("..."); }

void SlotRows::Notify(int slot, Change change) {
  // Runs inside the setter's own call; with no listener the row is still updated.
  if (listener_ != nullptr) listener_->RowChanged(slot, change);
}

void SlotRows::SetText(int slot, const platform::GbkText& text) {
  if (!Valid(slot)) return;
  rows_[static_cast<std::size_t>(slot)].text = text;
  Notify(slot, Change::kText);
}

void SlotRows::SetPos(int slot, std::int32_t position) {
  if (!Valid(slot)) return;
  rows_[static_cast<std::size_t>(slot)].position = position;
  Notify(slot, Change::kPosition);
}

void SlotRows::SetRange(int slot, std::int32_t upper) {
  if (!Valid(slot)) return;
  rows_[static_cast<std::size_t>(slot)].range = upper;
  Notify(slot, Change::kRange);
}

void SlotRows::SetCaption(int slot, const platform::GbkText& caption) {
  if (!Valid(slot)) return;
  rows_[static_cast<std::size_t>(slot)].caption = caption;
  Notify(slot, Change::kCaption);
}

void SlotRows::EnableStart(int slot, bool enabled) {
  if (!Valid(slot)) return;
  rows_[static_cast<std::size_t>(slot)].start_enabled = enabled;
  Notify(slot, Change::kButtons);
}

void SlotRows::EnableInfo(int slot, bool enabled) {
  if (!Valid(slot)) return;
  rows_[static_cast<std::size_t>(slot)].info_enabled = enabled;
  Notify(slot, Change::kButtons);
}

void SlotRows::EnableButtons(int slot, bool enabled) {
  if (!Valid(slot)) return;
  SlotRow& row = rows_[static_cast<std::size_t>(slot)];
  row.start_enabled = enabled;
  row.info_enabled = enabled;
  // One report covers both flags, sent after both are written.
  Notify(slot, Change::kButtons);
}

void SlotRows::Offer(int slot, std::optional<std::string> disk) {
  if (!Valid(slot)) return;
  // Change has no kind for the offer, so the listener is not called; readers get it through
  // Row(slot).
  rows_[static_cast<std::size_t>(slot)].offered_disk = std::move(disk);
}

void SlotRows::SetResult(int slot, RowResult result) {
  if (!Valid(slot)) return;
  rows_[static_cast<std::size_t>(slot)].result = result;
  Notify(slot, Change::kResult);
}

}  // namespace engine
