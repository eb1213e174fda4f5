// The process-wide device table: slot k's device is entry k of the last enumeration.
//
// Enumeration and closing run on the window's thread. Workers fetch their device with
// DeviceHandle(slot) for every device call.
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
inline constexpr char kFirmwareId[kFirmwareIdSize] = "QM7140SECRAUTO  RuzUD202\0\0";

// Opens every device that carries the supported firmware and, when at least one was found,
// makes them the table in the order the device library returned them. Returns the number now
// in the table; 0 (table unchanged) when none was found. Supported devices that another
// station holds are not opened; their names are kept in HeldElsewhere (on every enumeration,
// also one that found nothing to open).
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

// Window thread, before resuming worker k: pins table entry k (possibly null) for the run.
void BeginSlotRun(int k);
// Worker k, at the end of its run: unpins the device; a device that is no longer in the table
// and no other run holds is closed now.
void EndSlotRun(int k);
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
