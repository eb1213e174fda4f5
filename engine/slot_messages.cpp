/*
 * Builds slot messages and passes them to the front end's channel along two paths. Single messages
 * go through Send, which first releases whatever progress the thread's pacer holds back; paired
 * text and position reports go through SendProgress, where the pacer decides what leaves now. The
 * channel is one atomic pointer shared by the threads, while pacing state is per thread, so a
 * flush covers only its caller's messages. Failure texts are also kept per slot until taken.
 */
#include "engine/slot_messages.h"

#include <utility>

#include "engine/slot_model.h"
#include "platform/progress_pacer.h"

#include <atomic>
#include <vector>

namespace engine {
namespace {

std::atomic<platform::UiChannel*> g_channel{nullptr};

platform::UiMessage Message(std::uint32_t id, int slot, std::int64_t value, platform::GbkText text) {
  platform::UiMessage message;
  message.id = id;
  message.slot = slot;
  message.value = value;
  message.text = std::move(text);
  return message;
}

// The calling thread's pacing of its progress reports.
thread_local platform::CProgressPacer t_pacer;
// Slot of the last report offered to the pacer; -1 matches no slot, so a thread's first paced
// report takes the slot-change path and finds nothing kept.
thread_local std::int32_t t_paced_slot = -1;

// Hands over what the thread held back, then `messages`, as one hand-over.
void HandOverAfterKept(platform::UiChannel* channel, std::vector<platform::UiMessage> messages) {
  // Taken even when the channel is null, so old progress is dropped instead of going out through a
  // channel set later.
  std::vector<platform::UiMessage> all = t_pacer.TakeKept();
  all.insert(all.end(), std::make_move_iterator(messages.begin()), std::make_move_iterator(messages.end()));
  if (channel != nullptr && !all.empty()) channel->HandOver(all);
}

void Send(std::uint32_t id, int slot, std::int64_t value, platform::GbkText text) {
  platform::UiChannel* channel = g_channel.load(std::memory_order_acquire);
  std::vector<platform::UiMessage> one;
  one.push_back(Message(id, slot, value, std::move(text)));
  HandOverAfterKept(channel, std::move(one));
}

// The report must not be empty, because pacing reads the slot from its first message.
void SendProgress(std::vector<platform::UiMessage> report) {
  platform::UiChannel* channel = g_channel.load(std::memory_order_acquire);
  if (channel == nullptr) {
    t_pacer.TakeKept();
    return;
  }
  if (channel->progress_pacing() == platform::ProgressPacing::kEveryReport) {
    HandOverAfterKept(channel, std::move(report));
    return;
  }
  // A report of another slot than the last one (a thread that speaks for several) lets what
  // is held back go first, so a slot's last report is never replaced by another slot's.
  if (report.front().slot != t_paced_slot) {
    std::vector<platform::UiMessage> kept = t_pacer.TakeKept();
    if (!kept.empty()) channel->HandOver(kept);
    t_paced_slot = report.front().slot;
  }
  std::vector<platform::UiMessage> out = t_pacer.Offer(std::move(report), platform::CProgressPacer::Clock::now());
  if (!out.empty()) channel->HandOver(out);
}

}  // namespace

void SetSlotChannel(platform::UiChannel* channel) {
  g_channel.store(channel, std::memory_order_release);
}

platform::UiChannel* SlotChannel() { return g_channel.load(std::memory_order_acquire); }

void SendSlotText(int slot, const platform::GbkText& text) { Send(WM_SLOT_TEXT, slot, 0, text); }

void SendSlotPos(int slot, std::int32_t position) { Send(WM_SLOT_POS, slot, position, {}); }

void SendSlotRange(int slot, std::int32_t upper) { Send(WM_SLOT_RANGE, slot, upper, {}); }

void SendSlotTextThenPos(int slot, const platform::GbkText& text, std::int32_t position) {
  std::vector<platform::UiMessage> report;
  report.push_back(Message(WM_SLOT_TEXT, slot, 0, text));
  report.push_back(Message(WM_SLOT_POS, slot, position, {}));
  SendProgress(std::move(report));
}

void SendSlotPosThenText(int slot, std::int32_t position, const platform::GbkText& text) {
  std::vector<platform::UiMessage> report;
  report.push_back(Message(WM_SLOT_POS, slot, position, {}));
  report.push_back(Message(WM_SLOT_TEXT, slot, 0, text));
  SendProgress(std::move(report));
}

void FlushSlotMessages() {
  platform::UiChannel* channel = g_channel.load(std::memory_order_acquire);
  // Kept progress has to enter the channel before Flush, which can only wait for messages already
  // handed over.
  HandOverAfterKept(channel, {});
  if (channel != nullptr) channel->Flush();
}

namespace {
// Written and read by worker k's thread only.
platform::GbkText failure_texts[kSlotCount];
}  // namespace

void SendFailureText(int slot, const platform::GbkText& text) {
  SendSlotText(slot, text);
  // A later failure of the same slot replaces the earlier text; a slot out of range is still sent
  // but not kept.
  if (slot >= 0 && slot < kSlotCount) failure_texts[slot] = text;
}

platform::GbkText TakeFailureText(int slot) {
  if (slot < 0 || slot >= kSlotCount) return {};
  // The exchange leaves an empty text behind, so a reason is returned once and cannot reappear in
  // the next run.
  return std::exchange(failure_texts[slot], platform::GbkText());
}

}  // namespace engine
