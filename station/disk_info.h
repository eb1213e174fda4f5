// The disk information dialog of a slot ("属性"), as texts: its title and its lines, each a
// label directly followed by the slot record's value.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "engine/flash_map.h"
#include "platform/gbk_text.h"

namespace station {

struct DiskInfoTexts {
  platform::GbkText title;                 // "设备" and the row number (slot + 1)
  std::array<platform::GbkText, 7> lines;  // controls 1057 to 1062, then 1067 (firmware)
  platform::GbkText ok;                    // the OK button's text
  platform::GbkText node;                  // "设备节点：" and the disk's node; empty without a disk
  // The raw blocks as the last run found them (null before a run erased the disk), and where
  // the factory programming put its blocks (chip 0 block numbers, -1: none).
  std::shared_ptr<const engine::FlashMap> map;
  std::int32_t iir_block = -1;
  std::int32_t backup_a_block = -1;
  std::int32_t backup_b_block = -1;
  std::int32_t patch_block = -1;
};

// The dialog's texts for slot `slot` from its record as it stands now.
DiskInfoTexts DiskInfo(int slot);
// Elapsed seconds as "%H : %M : %S" (hours within the day).
platform::GbkText FormatElapsed(std::int64_t seconds);

}  // namespace station
