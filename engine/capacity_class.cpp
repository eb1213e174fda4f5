/*
 * Sorts a disk into a size class by its block count and turns that class into text. Flash type and
 * block size pick a row of rising upper bounds, and the column of the first bound that holds the
 * count is the class. The same two values pick the text group, so callers must pass the text
 * functions the values they classified with.
 */
#include "engine/capacity_class.h"

#include <array>

namespace engine {
namespace {

constexpr std::int32_t kFlashType3 = 3;
constexpr int kClasses = 6;  // 128MB .. 4GB
// Ends a row that has no 4GB class; a count above the bound before it is unrecognised.
constexpr std::int64_t kNoBound = -1;

using Bounds = std::array<std::int64_t, kClasses>;
// Columns stand in the order of CapacityClassId and must rise from left to right, since the search
// stops at the first fit.
constexpr Bounds kLargeBlockBounds = {16384, 32768, 65536, 131072, 262144, kNoBound};
constexpr Bounds k512Bounds = {512, 1024, 2048, 4096, 8192, 16384};
constexpr Bounds k64Bounds = {4096, 8192, 16384, 32768, 65536, kNoBound};
constexpr Bounds kOtherBounds = {1024, 2048, 4096, 8192, 16384, 32768};

}  // namespace

CapacityClassId CapacityClass(std::int32_t flash_type, std::int64_t total_blocks,
                              std::int32_t block_sectors) {
  std::int64_t n = total_blocks;
  const Bounds* bounds = &kOtherBounds;
  // Flash type 3 is tested first, so it keeps this row even with blocks of 64 or 512 sectors.
  if (flash_type == kFlashType3) {
    bounds = &kLargeBlockBounds;
    // Type 3 with 40000 blocks of 32 sectors counts as 20000, which is above 16384 but within
    // 32768: 256MB.
    if (block_sectors != 16) n = total_blocks / 2;
  } else if (block_sectors == 512) {
    bounds = &k512Bounds;
  } else if (block_sectors == 32) {
    bounds = &kLargeBlockBounds;
  } else if (block_sectors == 64) {
    bounds = &k64Bounds;
  }
  // Tested after the halving, so a single block halved to 0 also ends here; without this test it
  // would pass as 128MB.
  if (n <= 0) return CapacityClassId::kUnrecognised;
  for (int c = 0; c < kClasses; ++c) {
    const std::int64_t bound = (*bounds)[static_cast<std::size_t>(c)];
    if (bound == kNoBound) break;
    // A count equal to the bound still belongs to this class; the cast relies on k128MB being 0.
    if (n <= bound) return static_cast<CapacityClassId>(c);
  }
  return CapacityClassId::kUnrecognised;
}

// The rows these disks use all lack a 4GB bound, which is why the group A texts have no 4GB case.
bool CapacityGroupA(std::int32_t flash_type, std::int32_t block_sectors) {
  return flash_type == kFlashType3 || block_sectors == 32 || block_sectors == 64;
}

const platform::GbkText& CapacitySlotText(CapacityClassId id, std::int32_t flash_type,
                                          std::int32_t block_sectors) {
  if (CapacityGroupA(flash_type, block_sectors)) {
    switch (id) {
      case CapacityClassId::k128MB: return QM_GBK("闪存容量:128MB");
      case CapacityClassId::k256MB: return QM_GBK("闪存容量:256MB");
      case CapacityClassId::k512MB: return QM_GBK("闪存容量:512MB");
      case CapacityClassId::k1GB: return QM_GBK("闪存容量:1GB");
      case CapacityClassId::k2GB: return QM_GBK("闪存容量:2GB");
      default: return QM_GBK("闪存容量不能识别 ");
    }
  }
  switch (id) {
    case CapacityClassId::k128MB: return QM_GBK("闪存容量:128MB ");
    case CapacityClassId::k256MB: return QM_GBK("闪存容量:256MB ");
    case CapacityClassId::k512MB: return QM_GBK("闪存容量:512MB ");
    case CapacityClassId::k1GB: return QM_GBK("闪存容量:1GB ");
    case CapacityClassId::k2GB: return QM_GBK("闪存容量:2GB ");
    case CapacityClassId::k4GB: return QM_GBK("闪存容量:4GB ");
    default: return QM_GBK("闪存容量不能识别 ");
  }
}

const platform::GbkText& CapacityInfoText(CapacityClassId id, std::int32_t flash_type,
                                          std::int32_t block_sectors) {
  const platform::GbkText& unrecognised = QM_GBK("闪存容量不能识别.");
  if (CapacityGroupA(flash_type, block_sectors)) {
    switch (id) {
      case CapacityClassId::k128MB: return QM_GBK("128MB");
      case CapacityClassId::k256MB: return QM_GBK("256MB");
      case CapacityClassId::k512MB: return QM_GBK("512MB");
      case CapacityClassId::k1GB: return QM_GBK("1GB");
      case CapacityClassId::k2GB: return QM_GBK("2GB");
      default: return unrecognised;
    }
  }
  const bool block512 = block_sectors == 512;
  switch (id) {
    case CapacityClassId::k128MB: return QM_GBK("128MB");
    case CapacityClassId::k256MB: return QM_GBK("256MB");
    case CapacityClassId::k512MB: return QM_GBK("512MB");
    // Only 512-sector blocks outside flash type 3 get here with the shorter "1G ", as group A has
    // already returned.
    case CapacityClassId::k1GB: return block512 ? QM_GBK("1G ") : QM_GBK("1GB ");
    case CapacityClassId::k2GB: return QM_GBK("2GB ");
    case CapacityClassId::k4GB: return QM_GBK("4GB ");
    default: return unrecognised;
  }
}

}  // namespace engine
