// The three slot messages by which a stage reports to the window.
//
// Every message carries the sending slot; it travels synchronously through the front end's
// UiChannel: the sender waits until the window thread has handled it, so one slot's messages
// arrive in the order sent. A text travels as a copy in GBK that the message owns.
#pragma once

#include <cstdint>

#include "platform/gbk_text.h"
#include "platform/ui_channel.h"

namespace engine {

// Message numbers (WM_USER + 100 to 102).
inline constexpr std::uint32_t kWmUser = 0x0400;
inline constexpr std::uint32_t WM_SLOT_TEXT = kWmUser + 100;   // text of the slot's bar
inline constexpr std::uint32_t WM_SLOT_POS = kWmUser + 101;    // position of the slot's bar
inline constexpr std::uint32_t WM_SLOT_RANGE = kWmUser + 102;  // range 0 .. value

// The channel to the window; set by the front end before any worker runs, cleared (null) when
// it goes away. Without a channel the messages are dropped.
void SetSlotChannel(platform::UiChannel* channel);
platform::UiChannel* SlotChannel();

// Senders used by the worker and the stages.
void SendSlotText(int slot, const platform::GbkText& text);
void SendSlotPos(int slot, std::int32_t position);
void SendSlotRange(int slot, std::int32_t upper);
// WM_SLOT_TEXT and then WM_SLOT_POS, handed to the window in one go: the sender goes on once
// the window has handled both, as after the two single sends.
void SendSlotTextThenPos(int slot, const platform::GbkText& text, std::int32_t position);

// A stage's own reason for failing (a text that says more than the worker's generic failure
// text): sent like any text and kept, so that the worker shows it again after its own text and
// the row ends on the reason. Worker k and its stages only.
void SendFailureText(int slot, const platform::GbkText& text);
// The reason kept for the slot's run (empty when none), forgotten by the call.
platform::GbkText TakeFailureText(int slot);

}  // namespace engine
