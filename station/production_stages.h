// CProductionStages: the station's own stages, each constructed on the worker's stack for one
// Run(slot) and destroyed right after.
//
// A stage this build does not carry yet reports so on the slot's bar and fails: the run ends
// there with the worker's failure text, never with a success it did not earn.
#pragma once

#include "engine/stage_set.h"
#include "platform/gbk_text.h"

namespace station {

class CProductionStages final : public engine::StageSet {
 public:
  std::int32_t RunErase(int slot) override;
  bool RunScan(int slot) override;
  bool RunFact(int slot) override;
  std::int32_t RunFormat(int slot) override;
  std::int32_t RunVerify(int slot) override;

  // Which stages this build carries.
  static bool HasScanStage();
  static bool HasFactStage();
  static bool HasFormatStage();
};

// The text a missing stage shows before it fails.
const platform::GbkText& StageMissingText();

}  // namespace station
