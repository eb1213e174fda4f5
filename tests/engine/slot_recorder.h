// Records the slot messages sent on the test's own thread (the channel's UI thread, where a
// send is handled at once).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "engine/slot_messages.h"
#include "platform/ui_channel.h"

namespace engine_test {

struct SlotMessage {
  std::uint32_t id;
  int slot;
  std::int64_t value;
  std::string text;  // UTF-8
};

class SlotRecorder {
 public:
  SlotRecorder() { engine::SetSlotChannel(&channel_); }
  ~SlotRecorder() { engine::SetSlotChannel(nullptr); }

  std::vector<SlotMessage> messages;
  // Runs on every message once it is recorded (while its sender waits).
  std::function<void(const SlotMessage&)> on_message;

  std::vector<std::string> Texts() const {
    std::vector<std::string> out;
    for (const SlotMessage& m : messages) {
      if (m.id == engine::WM_SLOT_TEXT) out.push_back(m.text);
    }
    return out;
  }
  std::vector<std::int64_t> Positions() const {
    std::vector<std::int64_t> out;
    for (const SlotMessage& m : messages) {
      if (m.id == engine::WM_SLOT_POS) out.push_back(m.value);
    }
    return out;
  }

 private:
  platform::QueuedUiChannel channel_{[this](const platform::UiMessage& m) {
    messages.push_back({m.id, m.slot, m.value, m.text.ToUtf8().value_or("<not GBK>")});
    if (on_message) on_message(messages.back());
  }};
};

}  // namespace engine_test
