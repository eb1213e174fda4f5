// CLineStatus: whether the line database answers, as the station's threads that talk to it
// find out, and the notices that tell the operator: one when it became unreachable, one when
// it is back, one when it answers but refuses what the station asks (a right the station's
// role lacks, a login it does not take, a key), which is said as what it is.
#pragma once

#include <mutex>
#include <string>

namespace line {

class CLineStatus {
 public:
  enum class Notice { kNone, kUnreachable, kBack, kRefused };

  // `masked_conninfo` names the database in the debug line of a change.
  explicit CLineStatus(std::string masked_conninfo) : masked_(std::move(masked_conninfo)) {}

  // A call went through.
  void Reached();
  // A call could not reach the database; `why` is libpq's message.
  void Unreachable(const std::string& why);
  // The database answered and refused `what`; `why` is its message.
  void Refused(const std::string& what, const std::string& why);
  // Unreachable or Refused, as the connection's last failure was.
  void Failed(const class CLineConnection& connection, const std::string& what);
  bool reachable() const;

  // The change the operator has not been told of yet (for the window thread).
  Notice TakeNotice();

 private:
  mutable std::mutex mutex_;
  std::string masked_;
  bool reachable_ = true;
  bool told_reachable_ = true;
  bool refused_ = false;       // refused since it last went through
  bool told_refused_ = false;
};

}  // namespace line
