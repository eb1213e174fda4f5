#include "engine/slot_messages.h"

#include <utility>

#include "engine/slot_model.h"

#include <atomic>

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

void Send(std::uint32_t id, int slot, std::int64_t value, platform::GbkText text) {
  platform::UiChannel* channel = g_channel.load(std::memory_order_acquire);
  if (channel == nullptr) return;
  platform::UiMessage message = Message(id, slot, value, std::move(text));
  channel->HandOver({&message, 1});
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
  platform::UiChannel* channel = g_channel.load(std::memory_order_acquire);
  if (channel == nullptr) return;
  platform::UiMessage pair[2] = {Message(WM_SLOT_TEXT, slot, 0, text), Message(WM_SLOT_POS, slot, position, {})};
  channel->HandOver(pair);
}

void FlushSlotMessages() {
  if (platform::UiChannel* channel = g_channel.load(std::memory_order_acquire)) channel->Flush();
}

namespace {
// Written and read by worker k's thread only.
platform::GbkText failure_texts[kSlotCount];
}  // namespace

void SendFailureText(int slot, const platform::GbkText& text) {
  SendSlotText(slot, text);
  if (slot >= 0 && slot < kSlotCount) failure_texts[slot] = text;
}

platform::GbkText TakeFailureText(int slot) {
  if (slot < 0 || slot >= kSlotCount) return {};
  return std::exchange(failure_texts[slot], platform::GbkText());
}

}  // namespace engine
