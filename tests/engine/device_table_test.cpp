/*
 * Checks how the device table hands out, keeps and frees entries as simulated disks come and go.
 * Each test plugs disks into its own SimDisks, calls EnumerateDevices to bring the table up to
 * date, then compares entries by handle, name or identity. TableEntry looks at the table itself,
 * while DeviceHandle(slot) gives the slot's device, which stays the pinned one between
 * BeginSlotRun and EndSlotRun even when the table has been emptied. The tests enumerate again
 * after plugging or pulling a disk before they look at the table.
 */
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "engine/device_table.h"
#include "engine/sim_disks.h"
#include "engine/slot_model.h"
#include "kestrel/kestrel.h"

namespace engine {
namespace {

using engine_test::SimDisks;

// The leading :: in ::DeviceHandle picks the library's handle type; inside namespace engine the
// plain name is the function that takes a slot number.
TEST(DeviceTable, AnEnumerationThatFindsNoSupportedDeviceEmptiesTheEntriesOfTheDisksGone) {
  SimDisks sim;
  const int a = sim.Plug("--blocks 8 --block-sectors 4");
  ASSERT_GT(a, 0);
  ASSERT_EQ(EnumerateDevices(), 1);
  ::DeviceHandle first = TableEntry(0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(DeviceName(first), SimDisks::Name(a));
  EXPECT_EQ(EnumerateDevices(), 1);
  EXPECT_EQ(TableEntry(0), first) << "a disk found again keeps its entry and its handle";

  // Identifiers that differ in one character (one blank instead of two, a letter) are not
  // the supported firmware.
  ASSERT_TRUE(sim.Unplug(a));
  ASSERT_GT(sim.Plug("--blocks 8 --block-sectors 4 --ident 'QM7140SECRAUTO RuzUD202'"), 0);
  ASSERT_GT(sim.Plug("--blocks 8 --block-sectors 4 --ident 'QM7140SECRAUTO  RuzUD203'"), 0);
  // Both disks now plugged in are refused, so the count must fall to 0 rather than keep the 1 left
  // by the pulled disk.
  EXPECT_EQ(EnumerateDevices(), 0);
  EXPECT_EQ(DeviceCount(), 0);
  EXPECT_EQ(DeviceHandle(0), nullptr);
  EXPECT_EQ(DeviceHandle(1), nullptr);
}

TEST(DeviceTable, DisksKeepTheirEntriesAndNewOnesTakeTheFreeOnes) {
  SimDisks sim;
  std::vector<int> disks;
  for (int i = 0; i < 3; ++i) disks.push_back(sim.Plug("--blocks 8 --block-sectors 4"));
  ASSERT_EQ(EnumerateDevices(), 3);
  ::DeviceHandle third = TableEntry(2);
  ASSERT_TRUE(sim.Unplug(disks[0]));
  ASSERT_EQ(EnumerateDevices(), 2);
  EXPECT_EQ(TableEntry(0), nullptr) << "the pulled disk's entry is free";
  EXPECT_EQ(TableEntry(2), third) << "the later disk did not move up";
  const int late = sim.Plug("--blocks 8 --block-sectors 4");
  ASSERT_EQ(EnumerateDevices(), 3);
  // Entry 0 was the gap, so the late disk fills it instead of being appended as entry 3.
  EXPECT_EQ(DeviceName(TableEntry(0)), SimDisks::Name(late));
  EXPECT_EQ(TableEntry(2), third);
  // Put in again, a disk is a new one: it takes the lowest free entry.
  ASSERT_TRUE(sim.Replug(disks[1]));
  ASSERT_EQ(EnumerateDevices(), 3);
  EXPECT_EQ(DeviceName(TableEntry(1)), SimDisks::Name(disks[1]));
  EXPECT_FALSE(EntryOffered(1));
}

TEST(DeviceTable, ADiskKeepsItsIdentityWhileItStaysAndOnlyThatDiskCanBeMarkedOffered) {
  SimDisks sim;
  std::vector<int> disks;
  // One disk more than there are slots: the last one lands in entry kSlotCount, beyond the rows,
  // and has to wait.
  for (int i = 0; i < kSlotCount + 1; ++i) disks.push_back(sim.Plug("--blocks 4 --block-sectors 4"));
  ASSERT_EQ(EnumerateDevices(), kSlotCount + 1);
  std::set<std::uint64_t> given;
  for (int j = 0; j <= kSlotCount; ++j) {
    EXPECT_NE(EntryDisk(j), 0u) << j;
    given.insert(EntryDisk(j));
  }
  EXPECT_EQ(given.size(), static_cast<std::size_t>(kSlotCount + 1)) << "two disks share an identity";
  // Identity 0 means no disk, and it is also the answer for indexes outside the table: -1 and
  // kDeviceTableSize.
  EXPECT_EQ(EntryDisk(kSlotCount + 1), 0u);
  EXPECT_EQ(EntryDisk(-1), 0u);
  EXPECT_EQ(EntryDisk(kDeviceTableSize), 0u);
  const std::uint64_t first = EntryDisk(0);
  const std::uint64_t waiting = EntryDisk(kSlotCount);
  ASSERT_EQ(EnumerateDevices(), kSlotCount + 1);
  EXPECT_EQ(EntryDisk(0), first) << "found again, a disk keeps its identity";

  // Marking takes the identity as well as the entry number, so a caller holding a stale entry
  // number cannot mark a disk that has since taken that entry.
  EXPECT_FALSE(MarkEntryOffered(0, EntryDisk(1))) << "another disk's identity marked entry 0";
  EXPECT_FALSE(EntryOffered(0));
  EXPECT_TRUE(MarkEntryOffered(0, first));
  EXPECT_TRUE(EntryOffered(0));

  // Row 4's disk leaves: the waiting disk moves into the row and keeps its identity.
  ASSERT_TRUE(sim.Unplug(disks[3]));
  ASSERT_EQ(EnumerateDevices(), kSlotCount);
  // The gap is in a slot's row, so the disk waiting beyond the rows is moved into it. In the test
  // above, a disk already in a row stayed where it was when a lower entry came free.
  EXPECT_EQ(EntryDisk(3), waiting);
  EXPECT_EQ(EntryDisk(kSlotCount), 0u);
  // Put in again, the first disk is a new one to the table.
  ASSERT_TRUE(sim.Replug(disks[0]));
  ASSERT_EQ(EnumerateDevices(), kSlotCount);
  ASSERT_EQ(DeviceName(TableEntry(0)), SimDisks::Name(disks[0]));
  EXPECT_EQ(given.count(EntryDisk(0)), 0u) << "the disk put in again has an identity given before";
  EXPECT_FALSE(EntryOffered(0));
  EXPECT_FALSE(MarkEntryOffered(0, first)) << "the disk pulled marked the disk put in offered";
  CloseAllDevices();
  EXPECT_EQ(EntryDisk(0), 0u);
}

TEST(DeviceTable, ARunningDiskFoundAgainAfterCloseAllIsInItsOwnEntryOnly) {
  SimDisks sim;
  sim.Plug("--blocks 8 --block-sectors 4");
  const int b = sim.Plug("--blocks 8 --block-sectors 4");
  ASSERT_EQ(EnumerateDevices(), 2);
  // Slot 1 pins disk b here, so its handle outlives CloseAllDevices and the next enumeration meets
  // a disk that is still open.
  BeginSlotRun(1);
  CloseAllDevices();
  ASSERT_EQ(EnumerateDevices(), 2);
  EXPECT_TRUE(SameDevice(TableEntry(1), DeviceHandle(1))) << "disk b is back in slot 1's entry";
  for (int j = 0; j < kDeviceTableSize; ++j) {
    if (j != 1) {
      EXPECT_FALSE(SameDevice(TableEntry(j), DeviceHandle(1))) << "entry " << j << " holds disk b";
    }
  }
  EXPECT_EQ(DeviceName(DeviceHandle(1)), SimDisks::Name(b));
  EndSlotRun(1);
  // The run is credited to the entry although the table was emptied and refilled while it was
  // going on.
  EXPECT_TRUE(EntryRan(1));
}

TEST(DeviceTable, FillsAtMostThirtyEntriesInTheOrderOfTheLibrary) {
  SimDisks sim;
  std::vector<int> numbers;
  // One disk more than the table can hold; the last one plugged must be left out without
  // disturbing the others.
  for (int i = 0; i < 31; ++i) numbers.push_back(sim.Plug("--blocks 4 --block-sectors 4"));
  ASSERT_EQ(EnumerateDevices(), kDeviceTableSize);
  EXPECT_EQ(DeviceCount(), kDeviceTableSize);
  for (int j = 0; j < kDeviceTableSize; ++j) {
    EXPECT_EQ(DeviceName(TableEntry(j)), SimDisks::Name(numbers[static_cast<std::size_t>(j)])) << j;
  }
  EXPECT_EQ(DeviceHandle(kDeviceTableSize), nullptr);
  CloseAllDevices();
  EXPECT_EQ(DeviceCount(), 0);
  for (int j = 0; j < kDeviceTableSize; ++j) EXPECT_EQ(DeviceHandle(j), nullptr);
}

TEST(DeviceTable, ARunningSlotKeepsItsDeviceThroughReEnumerationAndCloseAll) {
  SimDisks sim;
  const int a = sim.Plug("--blocks 8 --block-sectors 4");
  const int b = sim.Plug("--blocks 8 --block-sectors 4");
  ASSERT_EQ(EnumerateDevices(), 2);
  BeginSlotRun(0);
  ::DeviceHandle running = DeviceHandle(0);
  ASSERT_NE(running, nullptr);

  // Disk b goes away; detection enumerates again and the window closes all devices.
  ASSERT_TRUE(sim.Unplug(b));
  ASSERT_EQ(EnumerateDevices(), 1);
  EXPECT_EQ(DeviceName(TableEntry(0)), SimDisks::Name(a));
  // The second argument is the slot that asks: slot 1 is told that slot 0's run holds the disk,
  // while slot 0 is not blocked by its own run.
  EXPECT_TRUE(HeldByOtherRun(TableEntry(0), 1)) << "disk a found again is the running disk";
  EXPECT_FALSE(HeldByOtherRun(TableEntry(0), 0));
  CloseAllDevices();
  EXPECT_EQ(DeviceCount(), 0);

  EXPECT_EQ(DeviceHandle(0), running);
  // The library calls return nonzero on success, so these two show that the pinned handle still
  // works with the table empty.
  EXPECT_NE(::TestUnitrdy(running), 0);
  EXPECT_NE(::EraseFlash(running, 0, 3, 1), 0);
  EXPECT_EQ(DeviceHandle(1), nullptr);

  // The run ends: its device has left the table and is closed; the slot has no device now.
  EndSlotRun(0);
  EXPECT_EQ(DeviceHandle(0), nullptr);
}

TEST(DeviceTable, APinnedDeviceStillInTheTableStaysOpenAfterItsRun) {
  SimDisks sim;
  sim.Plug("--blocks 8 --block-sectors 4");
  ASSERT_EQ(EnumerateDevices(), 1);
  ::DeviceHandle device = TableEntry(0);
  BeginSlotRun(0);
  EndSlotRun(0);
  // The entry still refers to the device when the run ends, so EndSlotRun leaves it open. In the
  // test above the table had already let go of it, and the end of the run closed it.
  EXPECT_EQ(DeviceHandle(0), device);
  EXPECT_NE(::TestUnitrdy(device), 0);
  // A slot without a table entry runs with no device.
  BeginSlotRun(5);
  EXPECT_EQ(DeviceHandle(5), nullptr);
  EndSlotRun(5);
}

}  // namespace
}  // namespace engine
