// The process-wide device table: slot k's device is entry k.
//
// Entries belong to disks, not to positions in the device library's list. An enumeration
// keeps every disk that is still there in its entry (the very same open device, see
// SameDevice), empties the entries of the disks that left, and puts each new disk into the
// lowest free entry in the order the library found them; entries 0 to 15 are the slots' rows,
// entries above hold disks beyond sixteen, which move into a row that frees up. So a plug or a
// pull elsewhere never moves a disk to another slot.
//
// Enumeration runs in detection (one at a time: on detection's own thread, or on the window's
// thread at start-up and for Start); closing on the window's thread once detection's thread has
// stopped. Workers fetch their device with DeviceHandle(slot) for every device call.
//
// A running slot keeps its device: when the window resumes worker k it calls BeginSlotRun(k),
// which pins entry k for the run; DeviceHandle(k) then answers the pinned device until the
// worker calls EndSlotRun(k), whatever enumerations or CloseAllDevices happen meanwhile.
// A device that leaves the table (replaced by an enumeration, or emptied by CloseAllDevices)
// is closed at once when no run holds it, else when the run that holds it ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kestrel/kestrel.h"

namespace engine {

// Capacity of the device table and of one enumeration.
inline constexpr int kDeviceTableSize = 30;
// The supported firmware identifier: 24 characters (two blanks after "SECRAUTO") and three
// zero bytes.
inline constexpr std::size_t kFirmwareIdSize = 27;
inline constexpr std::size_t kFirmwareIdChars = 24;  // the identifier without its zero bytes
inline constexpr char kFirmwareId[kFirmwareIdSize] = "QM7140SECRAUTO  RuzUD202\0\0";

// Opens every device that carries the supported firmware and binds the table to them as above:
// disks found again (or still plugged but silent) keep their entries, the entries of disks
// pulled are emptied (an entry of a running slot stays with its run), new disks take free
// entries. Returns the number of devices now in the table. When the device library's call itself fails the table stays as it
// was. Supported devices that another station holds are not opened; their names are kept in
// HeldElsewhere.
std::int32_t EnumerateDevices();
// The names of the supported devices that the last enumeration left alone because another
// station holds them, in the order the device library met them.
std::vector<std::string> HeldElsewhere();
// The device of slot k: the device pinned by a running slot, else table entry k; null when
// there is none (k outside 0 to 29 included).
::DeviceHandle DeviceHandle(int k);
// Closes every device of the table that no run holds (held ones are closed when their run
// ends) and empties the table.
void CloseAllDevices();
// Number of valid table entries.
std::int32_t DeviceCount();
// Table entry j as the last enumeration left it, ignoring pinned devices (detection looks at
// the devices it has just enumerated).
::DeviceHandle TableEntry(int j);

// The identity of the disk in table entry j: a number the disk is given when it takes an
// entry of the table and keeps while it stays (also when it moves up into a row that freed);
// never 0 and never given to another disk. 0 for an empty entry (and j outside 0 to 29).
std::uint64_t EntryDisk(int j);

// What became of slot k's disk: detection offered it for production (its row shows the disk),
// and a run of the slot ended on it. Both are forgotten when another disk takes the entry.
bool EntryOffered(int k);
// Marks slot k's disk offered when entry k still holds disk `disk` (EntryDisk); false, and
// nothing marked, when another disk or none has taken the entry since.
bool MarkEntryOffered(int k, std::uint64_t disk);
bool EntryRan(int k);
// True from the end of slot k's run (EndSlotRun) until the window has taken its results
// (TakeRunEnd): the entry and the row still belong to that run.
bool RunAwaitsWindow(int k);
void TakeRunEnd(int k);
// True when an enumeration during slot k's run no longer found the run's disk: once the run
// has ended, the next detection frees the row.
bool EntryLeft(int k);

// Window thread, before resuming worker k: pins table entry k (possibly null) for the run.
void BeginSlotRun(int k);
// Worker k, at the end of its run: unpins the device (noting that the disk of entry k has had
// its run when it is the one pinned); a device that is no longer in the table and no other run
// holds is closed now.
void EndSlotRun(int k);
// Window thread: unpins a device pinned for a run that never began (the worker could not be
// resumed); nothing is noted of the disk.
void CancelSlotRun(int k);
// True when `device` is the device of a running slot other than `except_slot`: the very same
// open device (a later enumeration gives the running disk a new handle to it), not merely a
// disk of the same name, which may be a fresh disk put in the running one's place.
bool HeldByOtherRun(::DeviceHandle device, int except_slot);
// True when both handles reach the very same open device.
bool SameDevice(::DeviceHandle a, ::DeviceHandle b);

// The name by which the operator finds the disk ("sdb", or the simulated disk's name); empty
// when the device has no name.
std::string DeviceName(::DeviceHandle device);
// The device node of the disk ("/dev/sdb"; a simulated disk gives its name); empty when the
// device has none.
std::string DeviceNode(::DeviceHandle device);

// Closes everything and forgets all pins (end of the program, and between tests).
void ResetDeviceTable();

}  // namespace engine
