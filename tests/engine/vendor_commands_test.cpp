/*
 * Sends the vendor commands to simulated disks and checks both what they return and what they
 * write through their output pointers. Each test plugs a disk through SimDisks, enumerates to fill
 * the device table, and takes entry 0 as the handle for all its commands. The order matters: a
 * disk has to be plugged before the enumeration that is to find it. A command that worked returns
 * nonzero, and one that was refused or unanswered returns 0.
 */
#include <gtest/gtest.h>

#include <array>

#include "engine/device_table.h"
#include "engine/flash_table.h"
#include "engine/sim_disks.h"
#include "engine/vendor_commands.h"

namespace engine {
namespace {

using engine_test::SimDisks;

TEST(VendorCommands, ReachTheControllerWithTheirBytesAndData) {
  SimDisks sim;
  sim.Plug("--blocks 64 --block-sectors 4 --zone-blocks 32 --bad 0:3,0:9 --erase-fail 0:11 "
           "--flash-id 'EC D5 55 25 EC D5 55 25'");
  ASSERT_EQ(EnumerateDevices(), 1);
  ::DeviceHandle d = TableEntry(0);

  std::int32_t zone_blocks = -1;
  std::int32_t usable = -1;
  ReadBlockStats(d, &zone_blocks, &usable);
  EXPECT_EQ(zone_blocks, 32);
  EXPECT_EQ(usable, 61);

  FlashId id{};
  EXPECT_NE(ReadFlashId(d, id.data()), 0);
  EXPECT_EQ(id, (FlashId{0xEC, 0xD5, 0x55, 0x25, 0xEC, 0xD5, 0x55, 0x25}));

  std::uint8_t state = 0;
  EXPECT_NE(ReadFlashState(d, &state), 0);
  EXPECT_NE(state, 2);

  std::array<std::uint8_t, kFlashRecordSize> record{};
  const auto match = MatchFlashDescriptor(id);
  ASSERT_TRUE(match.has_value());
  std::copy(match->descriptor.begin(), match->descriptor.end(), record.begin());
  EXPECT_NE(WriteFlashRecord(d, record.data()), 0);
  EXPECT_NE(AllowRemoval(d), 0);
  EXPECT_NE(VendorF507(d), 0);
  // Cleared so that the 2 expected next must come from this read. The state was not 2 before the
  // record was written and the two commands after it were sent.
  state = 0;
  EXPECT_NE(ReadFlashState(d, &state), 0);
  EXPECT_EQ(state, 2);
  // The same command now answers with the fixed configured reply instead of the id bytes given at
  // plugging.
  EXPECT_NE(ReadFlashId(d, id.data()), 0);
  EXPECT_EQ(id, kConfiguredFlashReply);

  for (std::uint8_t mode : {5, 1, 254, 3}) {
    EXPECT_NE(SetDeviceMode(d, mode), 0) << int(mode);
    std::uint8_t got = 0;
    EXPECT_NE(GetDeviceMode(d, &got), 0);
    EXPECT_EQ(got, mode);
  }
  EXPECT_EQ(SetDeviceMode(d, 7), 0) << "a mode the controller lacks is refused, and reported";
  EXPECT_NE(VendorE902(d), 0);
}

TEST(VendorCommands, ADeviceThatAnswersNothingYieldsZeroBlockStatistics) {
  SimDisks sim;
  const int n = sim.Plug("--blocks 16 --block-sectors 4");
  ASSERT_EQ(EnumerateDevices(), 1);
  ::DeviceHandle d = TableEntry(0);
  // Pulled after the enumeration, so the handle is still at hand but nothing answers. The outputs
  // start at -1 to prove that the failed read overwrites them with 0.
  ASSERT_TRUE(sim.Unplug(n));
  std::int32_t zone_blocks = -1;
  std::int32_t usable = -1;
  ReadBlockStats(d, &zone_blocks, &usable);
  EXPECT_EQ(zone_blocks, 0);
  EXPECT_EQ(usable, 0);
  std::uint8_t state = 9;
  EXPECT_EQ(ReadFlashState(d, &state), 0);
}

TEST(VendorCommands, AControllerThatRefusesTheDescriptorNeverReportsItConfigured) {
  SimDisks sim;
  sim.Plug("--blocks 16 --block-sectors 4 --flash-id '98 DA 84 A5 00 00 00 00' --refuse-descriptor");
  ASSERT_EQ(EnumerateDevices(), 1);
  ::DeviceHandle d = TableEntry(0);
  std::array<std::uint8_t, kFlashRecordSize> record{};
  record[0] = 2;
  EXPECT_EQ(WriteFlashRecord(d, record.data()), 0);
  // The results of these two are left unchecked, since only the state read afterwards matters.
  AllowRemoval(d);
  VendorF507(d);
  std::uint8_t state = 0;
  ReadFlashState(d, &state);
  EXPECT_NE(state, 2);
}

}  // namespace
}  // namespace engine
