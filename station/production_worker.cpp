#include "station/production_worker.h"

#include <ctime>

#include "config/station_config.h"
#include "engine/device_table.h"
#include "engine/slot_messages.h"
#include "engine/slot_model.h"
#include "format/verify_rules.h"
#include "kestrel/kestrel.h"
#include "station/production_record.h"

namespace station {

const platform::GbkText& ScanFailedText() { return QM_GBK("扫描失败！"); }
const platform::GbkText& FactFailedText() { return QM_GBK("写入磁盘信息失败！"); }
const platform::GbkText& FormatFailedText() { return QM_GBK("格式化失败！"); }
const platform::GbkText& WriteProtectedText() { return QM_GBK("写保护！无法进行数据写入."); }
const platform::GbkText& ReadBackFailedText() { return QM_GBK("读回校验失败！"); }
const platform::GbkText& CapacityFailedText() { return QM_GBK("容量校验失败！"); }

GradeStages StagesForGrade(std::int32_t scan_grade) {
  if (scan_grade == kGradeNewFlash) return {false, false};
  if (scan_grade == kGradeQuick) return {true, false};
  return {true, true};
}

namespace {

constexpr std::int32_t kEraseFirstFailure = 1;
constexpr std::int32_t kEraseLastFailure = 4;

// The part of the run between marking the slot busy and the common ending. Returns the
// failure text to send, or null when there is none (success, or an erase failure that has
// shown its own text).
const platform::GbkText* RunStages(int slot, engine::StageSet& stages, engine::SlotRecord& record) {
  auto ended = [slot](RunResult result) {
    SlotRunResult[slot].store(static_cast<std::int32_t>(result));
  };
  const GradeStages plan = StagesForGrade(config::TheStationConfig().SCAN_GRADE);
  if (plan.erase) {
    const std::int32_t erased = stages.RunErase(slot);
    if (erased >= kEraseFirstFailure && erased <= kEraseLastFailure) {
      ended(RunResult::kEraseFailed);
      return nullptr;
    }
    // The erase stage went over every block: the map it (and the scan) filled is kept.
    if (plan.scan && !stages.RunScan(slot)) {
      record.ReleaseMap(engine::SlotRecord::MapFate::kKeep);
      ended(RunResult::kScanFailed);
      return &ScanFailedText();
    }
    record.ReleaseMap(engine::SlotRecord::MapFate::kKeep);
  }
  if (!stages.RunFact(slot)) {
    ended(RunResult::kFactFailed);
    return &FactFailedText();
  }
  if (stages.RunFormat(slot) == 0) {
    ended(RunResult::kFormatFailed);
    return &FormatFailedText();
  }
  if (format::VerifyModeFor(config::TheStationConfig().MODE) != format::VerifyMode::kOff) {
    const std::int32_t verified = stages.RunVerify(slot);
    if (verified != engine::kVerifyPassed) {
      ended(RunResult::kVerifyFailed);
      return verified == engine::kVerifyCapacityFailed ? &CapacityFailedText() : &ReadBackFailedText();
    }
  }
  ended(RunResult::kProduced);  // counted at the run's end, after its record
  return nullptr;
}

}  // namespace

int ProductionWorker(int slot, engine::StageSet& stages, const std::function<void()>& run_ended) {
  engine::SlotRecord& record = engine::SlotRecords[slot];
  engine::SlotBusy[slot].store(1);
  record.StartTime.store(static_cast<std::int64_t>(std::time(nullptr)));
  record.Elapsed.store(0);
  record.IirSerial.clear();
  SlotRunResult[slot].store(static_cast<std::int32_t>(RunResult::kUnfinished));
  record.AllocateMap();
  engine::TakeFailureText(slot);  // a reason left by an earlier run is not this run's

  if (const platform::GbkText* failure = RunStages(slot, stages, record)) {
    engine::SendSlotText(slot, *failure);
    // The row ends on the stage's own reason, which says more than the generic text.
    const platform::GbkText reason = engine::TakeFailureText(slot);
    if (!reason.empty()) engine::SendSlotText(slot, reason);
  }
  engine::SendSlotPos(slot, 0);
  ::DeviceHandle device = engine::DeviceHandle(slot);
  if (device != nullptr && ::GetWriteProtectState(device) == 1) {
    engine::SendSlotText(slot, WriteProtectedText());
  }
  record.ReleaseMap();
  // The run's last messages are on the window before the slot is free: whoever sees it free
  // sees its row as the run left it, and a fresh worker's messages come after them.
  engine::FlushSlotMessages();

  // The times are recorded before the slot is marked free, so that whoever sees the slot free
  // also sees its final times.
  const std::int64_t end = static_cast<std::int64_t>(std::time(nullptr));
  record.EndTime.store(end);
  record.Elapsed.store(end - record.StartTime.load());
  if (run_ended) run_ended();
  if (SlotRunResult[slot].load() == static_cast<std::int32_t>(RunResult::kProduced)) {
    engine::CountProducedDisk();
  }
  engine::EndSlotRun(slot);
  engine::WorkerCreated[slot].store(0);
  engine::SlotBusy[slot].store(0);
  return 0;
}

}  // namespace station
