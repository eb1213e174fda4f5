// The production worker: one run of the production sequence for one slot.
//
// Which stages run depends on SCAN_GRADE: 0 erase (with its own quick check), factory
// programming, format; 3 factory programming, format; any other value erase, scan, factory
// programming, format. After a successful format the final test runs when [VERIFY] MODE is
// 1 or 2; only a disk that passes it is counted. The first failing stage ends the run with its own text and the worker's
// text; every run ends with the bar's position at 0, the write-protect check, the slot free and
// its times recorded.
#pragma once

#include <functional>

#include <cstdint>

#include "engine/stage_set.h"
#include "platform/gbk_text.h"

namespace station {

// SCAN_GRADE values with a sequence of their own.
inline constexpr std::int32_t kGradeQuick = 0;
inline constexpr std::int32_t kGradeNewFlash = 3;

// The worker's texts (string table entries 124 to 126) and the final write-protect text.
const platform::GbkText& ScanFailedText();
const platform::GbkText& FactFailedText();
const platform::GbkText& FormatFailedText();
const platform::GbkText& WriteProtectedText();
// The final test's failure texts: a written sector that read back otherwise, and a disk that
// holds less than it presents.
const platform::GbkText& ReadBackFailedText();
const platform::GbkText& CapacityFailedText();

// The stages a grade runs, in order.
struct GradeStages {
  bool erase = false;
  bool scan = false;
};
GradeStages StagesForGrade(std::int32_t scan_grade);

// The worker's thread function: runs the sequence for `slot` (0 to 15) with `stages`; returns 0.
// The window has pinned the slot's device (engine::BeginSlotRun) before resuming the worker;
// the run releases it at its end. `run_ended` (if any) is called at the run's end, once the
// window has its last texts and before a produced disk is counted: it writes the run's record,
// so that a crash may lose a disk's count but never leaves a counted disk without its record.
int ProductionWorker(int slot, engine::StageSet& stages,
                     const std::function<void()>& run_ended = {});

}  // namespace station
