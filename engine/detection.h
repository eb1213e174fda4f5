// Device detection: what the sixteen rows show before production starts.
//
// Runs on the window thread at start-up and on every device arrival and removal. Enumerates
// the supported devices, gives every controller that does not know its flash the matching
// descriptor from the flash table, reads each device's geometry into its slot record and shows
// per row the chip count and capacity class, enables the row's buttons and names the disk on
// its start button.
//
// Supported disks that another station holds are never opened; free rows name them with
// HeldElsewhereText and keep their buttons disabled.
//
// Rows belong to disks (the device table keeps a disk in its entry while it stays plugged):
// detection looks only at the disks new to their rows, and at disks an earlier detection could
// not offer; a row whose disk it has shown keeps its text, its buttons and its record until the
// disk leaves, and then it is cleared. So a plug or a pull elsewhere changes no other row.
//
// Rows of running slots are left alone (also a run that has ended until the window has taken
// its results): their record, text and buttons belong to the run, and a disk that a run holds
// gets no commands and no buttons on any other row. A slot whose worker could not be created
// keeps its failure text and gets no buttons; a disk that fails its flash check is not offered
// for production.
#pragma once

#include <cstdint>

#include "engine/slot_rows.h"

namespace engine {

// The row text of a disk that another station holds.
const platform::GbkText& HeldElsewhereText();

// The whole detection.
void DetectDevices(SlotRows& rows);
// Reads the geometry of the disk of entry `slot` into its record (forgetting the record's last
// run) and shows it: chip count and capacity, buttons, the disk's name.
void RefreshSlot(SlotRows& rows, int slot);

// The one rule of every way of starting (Start, a row's own button, the console's start K):
// slot k may start when it has a worker and no run, detection offered its row's disk, and
// table entry k is still that disk (by name, after Start's enumeration) and no other run
// holds it. A disk detection refused, or never looked at, is never produced.
bool MayStart(const SlotRows& rows, int slot);

}  // namespace engine
