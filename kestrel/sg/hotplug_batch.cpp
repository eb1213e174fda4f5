/*
 * Folds repeated add and remove events into two flags, which Take turns into at most one notice of
 * each kind.
 */
#include "kestrel/sg/hotplug_batch.h"

namespace kestrel::sg {

void CHotplugBatch::Note(std::string_view action) {
  if (action == "add") arrived_ = true;
  if (action == "remove") removed_ = true;
}

std::vector<bool> CHotplugBatch::Take() {
  std::vector<bool> notices;
  if (removed_) notices.push_back(false);
  if (arrived_) notices.push_back(true);
  arrived_ = removed_ = false;
  return notices;
}

}  // namespace kestrel::sg
