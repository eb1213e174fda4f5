#include "line/line_status.h"

#include "platform/system.h"

namespace line {

void CLineStatus::Reached() {
  std::lock_guard lock(mutex_);
  if (!reachable_) platform::DebugOutput("line database: reachable again (" + masked_ + ")");
  reachable_ = true;
}

void CLineStatus::Unreachable(const std::string& why) {
  std::lock_guard lock(mutex_);
  if (reachable_) platform::DebugOutput("line database: unreachable (" + masked_ + "): " + why);
  reachable_ = false;
}

bool CLineStatus::reachable() const {
  std::lock_guard lock(mutex_);
  return reachable_;
}

CLineStatus::Notice CLineStatus::TakeNotice() {
  std::lock_guard lock(mutex_);
  if (reachable_ == told_reachable_) return Notice::kNone;
  told_reachable_ = reachable_;
  return reachable_ ? Notice::kBack : Notice::kUnreachable;
}

}  // namespace line
