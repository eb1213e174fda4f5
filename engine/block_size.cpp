/*
 * Judges a block size against the buffer limit, which itself still passes, and words the refusal.
 */
#include "engine/block_size.h"

#include "engine/gbk_format.h"

namespace engine {

bool BlockTooLarge(std::int64_t block_sectors) { return block_sectors > kMaxBlockSectors; }

platform::GbkText BlockTooLargeText(std::int64_t block_sectors) {
  return FormatGbk(QM_GBK("不支持的块大小：%lld扇区"), static_cast<long long>(block_sectors));
}

}  // namespace engine
