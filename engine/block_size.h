// The largest erase block the stages' raw-block buffers hold, and how a stage refuses a disk
// whose block is larger: before it touches any block, with the block size in its text.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/gbk_text.h"

namespace engine {

inline constexpr std::int32_t kMaxBlockSectors = 512;
inline constexpr std::size_t kMaxBlockBytes = 262144;
static_assert(kMaxBlockBytes == static_cast<std::size_t>(kMaxBlockSectors) * 512);

// True when a block of `block_sectors` sectors is larger than the buffers hold.
bool BlockTooLarge(std::int64_t block_sectors);
// "不支持的块大小：%d扇区", the stage's text for such a disk.
platform::GbkText BlockTooLargeText(std::int64_t block_sectors);

}  // namespace engine
