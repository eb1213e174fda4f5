// CapacityClass: the flash size class of a disk from its flash type, total blocks and block
// size, with the texts the slot row and the information dialog show for it.
#pragma once

#include <cstdint>

#include "platform/gbk_text.h"

namespace engine {

enum class CapacityClassId { k128MB, k256MB, k512MB, k1GB, k2GB, k4GB, kUnrecognised };

// The first bound of the row chosen by flash type and block size that total_blocks does not
// exceed; 0 or fewer blocks, or more than the last bound, is unrecognised.
CapacityClassId CapacityClass(std::int32_t flash_type, std::int64_t total_blocks,
                              std::int32_t block_sectors);

// Text groups: A (flash type 3, or block sizes 32 and 64), B (the rest).
bool CapacityGroupA(std::int32_t flash_type, std::int32_t block_sectors);

// The slot row's capacity text (follows "闪存数量:%d片  ").
const platform::GbkText& CapacitySlotText(CapacityClassId id, std::int32_t flash_type,
                                          std::int32_t block_sectors);
// The information dialog's capacity text (follows "FLASH的容量: ").
const platform::GbkText& CapacityInfoText(CapacityClassId id, std::int32_t flash_type,
                                          std::int32_t block_sectors);

}  // namespace engine
