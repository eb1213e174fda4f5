// The state of a dialog's controls as data: what a front end draws and what the dialog logic
// reads back. Texts are GBK, as the settings file holds them.
#pragma once

#include <cstdint>

#include "platform/gbk_text.h"

namespace config {

struct ControlState {
  bool checked = false;  // radio buttons and check boxes
  bool enabled = true;
  platform::GbkText text;  // edit fields
};

struct SliderState {
  bool enabled = true;
  std::int32_t lower = 0;
  std::int32_t upper = 0;
  std::int32_t pos = 0;
};

}  // namespace config
