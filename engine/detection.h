// Device detection: what the sixteen rows show before production starts.
//
// Runs at start-up, for Start and on every device arrival and removal, in two halves. The
// device half (ExamineDevices) enumerates the supported devices, gives every controller that
// does not know its flash the matching descriptor from the flash table and reads each new
// disk's geometry; it changes no row, so the window can have it run on a thread of its own
// (DetectionThread). The window half (ShowDetection), on the window thread, shows the outcome:
// per row the chip count and capacity class in the row's slot record and text, the row's
// buttons, the disk's name on its start button. It shows a disk only while the disk's entry
// still holds it (by the disk's identity, EntryDisk) and no run has its row, so an outcome that
// raced a pull, a plug or a Start shows no disk that has gone and offers none that runs.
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
#include <string>
#include <vector>

#include "engine/slot_rows.h"

namespace engine {

// The row text of a disk that another station holds.
const platform::GbkText& HeldElsewhereText();

// What the device half found of one disk new to its entry (or not offered before).
struct DiskLook {
  enum class Verdict {
    kNoFlash,   // the flash table knows no descriptor for its flash
    kRefused,   // its controller did not take the descriptor
    kOffered,   // ready for production, with its geometry below
  };
  int slot = 0;
  std::uint64_t disk = 0;  // the disk's identity in entry `slot` (EntryDisk)
  Verdict verdict = Verdict::kRefused;
  std::int32_t flash_count = 0;
  std::int32_t blocks_per_flash = 0;
  std::int32_t block_sectors = 0;
  std::int32_t flash_type = 0;
  std::int32_t flash_type_extra = 0;
  std::int32_t zone_blocks = 0;
  std::int32_t usable_blocks = 0;
  std::string name;
};

struct DetectionOutcome {
  std::vector<DiskLook> looks;  // in row order
};

// The device half, on any thread; one at a time (the calls wait for each other).
DetectionOutcome ExamineDevices();
// The window half, on the window thread: shows `outcome` on the rows as described above and
// frees the rows whose disks have left.
void ShowDetection(SlotRows& rows, const DetectionOutcome& outcome);
// Both halves on the calling thread, as one: at start-up, for Start, and for every detection
// of a station that has no detection thread (the console).
void DetectDevices(SlotRows& rows);

// The one rule of every way of starting (Start, a row's own button, the console's start K):
// slot k may start when it has a worker and no run, detection offered its row's disk, and
// table entry k is still that very disk (its identity, and its name as the row shows it) and
// no other run holds it. A disk detection refused, or has not shown yet, is never produced.
bool MayStart(const SlotRows& rows, int slot);

}  // namespace engine
