// StageSet: the stages a worker runs, one call per stage.
//
// The worker's sequence (station/) decides which stages run and what their results mean; a
// StageSet carries out each one. The station's own set constructs the stage object (CEraseTask,
// CScanTask, CFactTask, CFormatTask, CVerifyTask) on the worker's stack for one Run(slot) and destroys it
// right after. Tests give the worker sets whose results they choose.
#pragma once

#include <cstdint>

namespace engine {

// Results of the final test.
inline constexpr std::int32_t kVerifyPassed = 0;
inline constexpr std::int32_t kVerifyReadBackFailed = 1;  // a written sector read back otherwise
inline constexpr std::int32_t kVerifyCapacityFailed = 2;  // the disk holds less than it presents

class StageSet {
 public:
  virtual ~StageSet() = default;
  // Erase: 0 done, 1 no device, 2 write-protected, 3 erase failed, 4 device stopped answering.
  virtual std::int32_t RunErase(int slot) = 0;
  // Bad-block scan: true on success.
  virtual bool RunScan(int slot) = 0;
  // Factory programming: true on success.
  virtual bool RunFact(int slot) = 0;
  // Format: non-zero on success.
  virtual std::int32_t RunFormat(int slot) = 0;
  // Final test, after a successful format when [VERIFY] MODE asks for it: kVerifyPassed or
  // the check that failed.
  virtual std::int32_t RunVerify(int slot) = 0;
};

}  // namespace engine
