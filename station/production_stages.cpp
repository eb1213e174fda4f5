#include "station/production_stages.h"

#include <string>

#include "engine/erase_task.h"
#include "engine/slot_messages.h"
#include "format/format_task.h"
#include "platform/system.h"

namespace station {
namespace {

// A stage that is not part of this build: says so and fails.
bool MissingStage(int slot, const char* name) {
  platform::DebugOutput(std::string("slot ") + std::to_string(slot + 1) + ": the " + name +
                        " stage is not part of this build");
  engine::SendSlotText(slot, StageMissingText());
  return false;
}

}  // namespace

const platform::GbkText& StageMissingText() { return QM_GBK("本程序未包含此工序"); }

std::int32_t CProductionStages::RunErase(int slot) {
  engine::CEraseTask task;
  return task.Run(slot);
}

// The scan stage (CScanTask, flash/) joins here.
bool CProductionStages::RunScan(int slot) { return MissingStage(slot, "scan"); }
bool CProductionStages::HasScanStage() { return false; }

// The factory programming stage (CFactTask, flash/) joins here.
bool CProductionStages::RunFact(int slot) { return MissingStage(slot, "factory programming"); }
bool CProductionStages::HasFactStage() { return false; }

std::int32_t CProductionStages::RunFormat(int slot) {
  format::CFormatTask task;
  return task.Run(slot);
}
bool CProductionStages::HasFormatStage() { return true; }

}  // namespace station
