/*
 * Keeps the outcome of calls to the line database under one mutex, beside what the operator was
 * last told; TakeNotice compares the two, so an outage that ends between two polls gives no
 * notice.
 */
#include "line/line_status.h"

#include "line/line_connection.h"
#include "platform/system.h"

namespace line {

void CLineStatus::Reached() {
  std::lock_guard lock(mutex_);
  if (!reachable_) platform::DebugOutput("line database: reachable again (" + masked_ + ")");
  reachable_ = true;
  refused_ = false;
  told_refused_ = false;
}

void CLineStatus::Refused(const std::string& what, const std::string& why) {
  std::lock_guard lock(mutex_);
  if (!refused_) platform::DebugOutput("line database: refused " + what + " (" + masked_ + "): " + why);
  refused_ = true;
  reachable_ = true;
}

void CLineStatus::Failed(const CLineConnection& connection, const std::string& what) {
  // No lock here: both callees take mutex_, which is not recursive.
  if (connection.refused()) Refused(what, connection.error());
  else Unreachable(connection.error());
}

void CLineStatus::Unreachable(const std::string& why) {
  std::lock_guard lock(mutex_);
  if (reachable_) platform::DebugOutput("line database: unreachable (" + masked_ + "): " + why);
  // refused_ stays set, so a refusal already told is not told again until a call goes through.
  reachable_ = false;
}

bool CLineStatus::reachable() const {
  std::lock_guard lock(mutex_);
  return reachable_;
}

CLineStatus::Notice CLineStatus::TakeNotice() {
  std::lock_guard lock(mutex_);
  if (refused_ && !told_refused_) {
    told_refused_ = true;
    // Marked as told too, so no kBack follows a refusal that ended an outage.
    told_reachable_ = reachable_;
    return Notice::kRefused;
  }
  if (reachable_ == told_reachable_) return Notice::kNone;
  told_reachable_ = reachable_;
  return reachable_ ? Notice::kBack : Notice::kUnreachable;
}

}  // namespace line
