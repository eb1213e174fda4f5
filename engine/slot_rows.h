// SlotRows: what the window shows of the sixteen slots, as data.
//
// Row k is slot k's progress bar (text, position, range), its start button "..." (caption,
// enabled) and its information button "属性" (enabled). Detection and the window's handlers
// change the rows on the window thread; a front end draws them, told of every change through
// its Listener (the console prints every text; the window repaints the row).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "engine/slot_model.h"
#include "platform/gbk_text.h"

namespace engine {

// How the row's last run on its disk ended, for a mark beside the text.
enum class RowResult { kNone, kPassed, kFailed };

struct SlotRow {
  platform::GbkText text;
  std::int32_t position = 0;
  std::int32_t range = 100;
  platform::GbkText caption;   // caption of the start button
  bool start_enabled = false;  // button "..." (ID 1101 + 2k)
  bool info_enabled = false;   // button "属性" (ID 1102 + 2k)
  // The disk detection offered for production on this row, by its name; no value when
  // detection refused the row's disk or found none. Every way of starting asks it.
  std::optional<std::string> offered_disk;
  RowResult result = RowResult::kNone;
};

class SlotRows {
 public:
  enum class Change { kText, kPosition, kRange, kCaption, kButtons, kResult };
  class Listener {
   public:
    virtual ~Listener() = default;
    virtual void RowChanged(int slot, Change change) = 0;
  };

  SlotRows();

  void SetListener(Listener* listener) { listener_ = listener; }

  void SetText(int slot, const platform::GbkText& text);
  void SetPos(int slot, std::int32_t position);
  void SetRange(int slot, std::int32_t upper);
  void SetCaption(int slot, const platform::GbkText& caption);
  void EnableStart(int slot, bool enabled);
  void EnableInfo(int slot, bool enabled);
  void EnableButtons(int slot, bool enabled);
  // Detection's verdict on the row's disk (no value: not offered).
  void Offer(int slot, std::optional<std::string> disk);
  void SetResult(int slot, RowResult result);

  const SlotRow& Row(int slot) const { return rows_.at(static_cast<std::size_t>(slot)); }

  // Caption of a start button that names no disk.
  static const platform::GbkText& NoDiskCaption();

 private:
  bool Valid(int slot) const { return slot >= 0 && slot < kSlotCount; }
  void Notify(int slot, Change change);

  std::array<SlotRow, kSlotCount> rows_;
  Listener* listener_ = nullptr;
};

}  // namespace engine
