/*
 * Pins down the arithmetic behind the erase stage with plain calls and no disk: progress figures,
 * zone sector bytes, zones per chip and the layout of a vendor command block.
 */
#include <gtest/gtest.h>

#include "engine/erase_task.h"
#include "engine/vendor_commands.h"

namespace engine {
namespace {

// The percentages agree with (n + 2) * 100 / T rounded down, so block 49 of 50 gives 51 * 100 / 50
// = 102. The positions agree with (n + 1) * 100 / T and therefore end at 100.
TEST(ErasePercent, RunsFromZeroToOneHundredOnLargeDisksAndPastItOnSmallOnes) {
  EXPECT_EQ(ErasePercent(0, 4096), 0);
  EXPECT_EQ(ErasePercent(4095, 4096), 100);
  EXPECT_EQ(ErasePercent(2047, 4096), 50);
  EXPECT_EQ(ErasePercent(0, 50), 4);
  EXPECT_EQ(ErasePercent(49, 50), 102);
  EXPECT_EQ(ErasePercent(0, 1), 200);
  EXPECT_EQ(ErasePosition(0, 4096), 0);
  EXPECT_EQ(ErasePosition(4095, 4096), 100);
  EXPECT_EQ(ErasePosition(0, 50), 2);
  EXPECT_EQ(ErasePosition(49, 50), 100);
  EXPECT_EQ(ErasePosition(2, 3), 100);
  EXPECT_EQ(ErasePosition(0, 3), 33);
}

TEST(ZoneSector, CarriesChipZeroAndOneFiguresThenAdjustsBytesZeroAndOne) {
  ZoneTable zones{};
  zones[0] = 5;      // chip 0 zone 0
  zones[1] = 0x1FF;  // chip 0 zone 1: low byte only
  zones[4] = 7;      // chip 1 zone 0
  zones[5] = 9;
  zones[8] = 11;     // chip 2: never represented

  // With two zones per chip, chip 1's figures follow chip 0's directly, so zones[4] lands in byte
  // 2 and zones[5] in byte 3.
  ZoneSector two = BuildZoneSector(zones, 2, 1);
  EXPECT_EQ(two[0], 5 + 2);
  EXPECT_EQ(two[1], 0xFF + 1 - 256);  // 8-bit addition wraps
  EXPECT_EQ(two[2], 7);
  EXPECT_EQ(two[3], 9);
  for (std::size_t i = 4; i < two.size(); ++i) EXPECT_EQ(two[i], 0) << i;

  // Flash type 3 adds 1 to byte 0 where type 1 adds 2.
  ZoneSector type3 = BuildZoneSector(zones, 2, 3);
  EXPECT_EQ(type3[0], 5 + 1);

  ZoneSector none = BuildZoneSector(zones, 0, 1);
  EXPECT_EQ(none[0], 2);
  EXPECT_EQ(none[1], 1);
  for (std::size_t i = 2; i < none.size(); ++i) EXPECT_EQ(none[i], 0) << i;
  EXPECT_EQ(BuildZoneSector(zones, 0, 3)[0], 1);
}

TEST(ZoneSector, ZonesPerFlashFollowsTheScansCount) {
  // Blocks divided by zone size, then quartered for type 3: 4096 / 1024 = 4, and 4 / 4 = 1. A zone
  // size of 0 gives 0 instead of a division by zero.
  EXPECT_EQ(EraseZonesPerFlash(4096, 1024, 1), 4);
  EXPECT_EQ(EraseZonesPerFlash(4096, 1024, 3), 1);
  EXPECT_EQ(EraseZonesPerFlash(1024, 1024, 1), 1);
  EXPECT_EQ(EraseZonesPerFlash(1000, 1024, 1), 0);
  EXPECT_EQ(EraseZonesPerFlash(4096, 0, 1), 0);
  EXPECT_EQ(EraseZonesPerFlash(0, 1024, 1), 0);
  EXPECT_EQ(EraseZonesPerFlash(1 << 20, 1, 1), 256);  // at most two chips' worth in one sector
}

TEST(VendorBlock, PutsOperationSubCommandAndParameterFirstAndZerosTheRest) {
  const VendorBlock b = MakeVendorBlock(0xE0, 0x01, 254);
  EXPECT_EQ(b[0], 0xE0);
  EXPECT_EQ(b[1], 0x01);
  EXPECT_EQ(b[2], 254);
  for (std::size_t i = 3; i < b.size(); ++i) EXPECT_EQ(b[i], 0);
  EXPECT_EQ(b.size(), 12u);
}

}  // namespace
}  // namespace engine
