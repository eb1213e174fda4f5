/*
 * Hands each stage of a slot's run to its own task object and passes the task's result back
 * unchanged. Nothing is kept here between stages: ProductionWorker sets their order and judges the
 * results.
 */
#include "station/production_stages.h"

#include <string>

#include "engine/erase_task.h"
#include "engine/slot_messages.h"
#include "flash/fact_task.h"
#include "flash/scan_task.h"
#include "format/format_task.h"
#include "format/verify_task.h"
#include "platform/system.h"

namespace station {
const platform::GbkText& StageMissingText() { return QM_GBK("本程序未包含此工序"); }

// ProductionWorker takes 1 to 4 as an erase failure and goes on with any other value.
std::int32_t CProductionStages::RunErase(int slot) {
  engine::CEraseTask task;
  return task.Run(slot);
}

bool CProductionStages::RunScan(int slot) {
  flash::CScanTask task;
  return task.Run(slot);
}
bool CProductionStages::HasScanStage() { return true; }

bool CProductionStages::RunFact(int slot) {
  flash::CFactTask task;
  return task.Run(slot);
}
bool CProductionStages::HasFactStage() { return true; }

// Zero means failure here, the reverse of RunErase's failure codes.
std::int32_t CProductionStages::RunFormat(int slot) {
  format::CFormatTask task;
  return task.Run(slot);
}
bool CProductionStages::HasFormatStage() { return true; }

std::int32_t CProductionStages::RunVerify(int slot) {
  format::CVerifyTask task;
  return task.Run(slot);
}

}  // namespace station
