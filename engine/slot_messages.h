// The three slot messages by which a stage reports to the window.
//
// Every message carries the sending slot; it travels through the front end's UiChannel as one
// hand-over: the sender goes on with its device work while the window thread handles it, and
// its next message waits until the window has handled this one, so one slot's messages arrive
// in the order sent and a worker is never more than one hand-over ahead of its row. A text
// travels as a copy in GBK that the message owns.
//
// Progress (the text and position a stage sends for every block or chunk) is paced to about
// ten reports a second per sender (platform::CProgressPacer): the first report after any other
// message goes out at once, a report held back goes out before the sender's next message or
// flush, so a stage's first and last texts and every failure text always arrive, in order.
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
// Progress, paced: WM_SLOT_TEXT and then WM_SLOT_POS, handed to the window in one go.
void SendSlotTextThenPos(int slot, const platform::GbkText& text, std::int32_t position);
// Progress, paced: WM_SLOT_POS and then WM_SLOT_TEXT, handed to the window in one go.
void SendSlotPosThenText(int slot, std::int32_t position, const platform::GbkText& text);
// Hands over the progress the calling thread holds back and returns once the window has
// handled every message the thread sent: a worker calls it before it marks its slot free.
void FlushSlotMessages();
// Flushes the calling thread's slot messages when it goes out of scope. Every stage's Run holds
// one, so that whoever a stage returns to (the worker, or a test) finds its messages handled.
class FlushSlotMessagesOnReturn {
 public:
  FlushSlotMessagesOnReturn() = default;
  FlushSlotMessagesOnReturn(const FlushSlotMessagesOnReturn&) = delete;
  FlushSlotMessagesOnReturn& operator=(const FlushSlotMessagesOnReturn&) = delete;
  ~FlushSlotMessagesOnReturn() { FlushSlotMessages(); }
};

// A stage's own reason for failing (a text that says more than the worker's generic failure
// text): sent like any text and kept, so that the worker shows it again after its own text and
// the row ends on the reason. Worker k and its stages only.
void SendFailureText(int slot, const platform::GbkText& text);
// The reason kept for the slot's run (empty when none), forgotten by the call.
platform::GbkText TakeFailureText(int slot);

}  // namespace engine
