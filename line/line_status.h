// CLineStatus: whether the line database answers, as the station's threads that talk to it
// find out, and the notices that tell the operator: one when it became unreachable, one when
// it is back.
#pragma once

#include <mutex>
#include <string>

namespace line {

class CLineStatus {
 public:
  enum class Notice { kNone, kUnreachable, kBack };

  // `masked_conninfo` names the database in the debug line of a change.
  explicit CLineStatus(std::string masked_conninfo) : masked_(std::move(masked_conninfo)) {}

  // A call went through.
  void Reached();
  // A call could not reach the database; `why` is libpq's message.
  void Unreachable(const std::string& why);
  bool reachable() const;

  // The change the operator has not been told of yet (for the window thread).
  Notice TakeNotice();

 private:
  mutable std::mutex mutex_;
  std::string masked_;
  bool reachable_ = true;
  bool told_reachable_ = true;
};

}  // namespace line
