// Device detection: what the sixteen rows show before production starts.
//
// Runs on the window thread at start-up and on every device arrival and removal. Enumerates
// the supported devices, gives every controller that does not know its flash the matching
// descriptor from the flash table, reads each device's geometry into its slot record and shows
// per row the chip count and capacity class, enables the row's buttons and names the disk on
// its start button.
//
// Supported disks that another station holds are never opened; the rows after the devices
// found name them with HeldElsewhereText and keep their buttons disabled.
//
// Rows of running slots are left alone: their record, text and buttons belong to the run, and
// a disk that a run holds (found again under a new handle) gets no commands and no buttons. A
// slot whose worker could not be created keeps its failure text and gets no buttons; a disk
// that fails its flash check is not offered for production.
#pragma once

#include <cstdint>

#include "engine/slot_rows.h"

namespace engine {

// The row text of a disk that another station holds.
const platform::GbkText& HeldElsewhereText();

// The whole detection.
void DetectDevices(SlotRows& rows);
// Reads the geometry of devices 0 to n - 1 into their slot records and shows it.
void RefreshSlots(SlotRows& rows, std::int32_t device_count);

// The one rule of every way of starting (Start, a row's own button, the console's start K):
// slot k may start when it has a worker and no run, detection offered its row's disk, and
// table entry k is still that disk (by name, after Start's enumeration) and no other run
// holds it. A disk detection refused, or never looked at, is never produced.
bool MayStart(const SlotRows& rows, int slot);

}  // namespace engine
