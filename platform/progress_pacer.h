// CProgressPacer: holds a sender's progress reports to the pace a person reads, about ten a
// second. A report (a text and a bar position, say) goes out at once when it is the first since
// the sender said anything else, or when the last one went out an interval ago; otherwise it is
// kept, in place of the one kept before, and goes out ahead of whatever the sender sends next
// (another report after the interval, any other message, the end of the sender's work). So the
// first and the last report always arrive, every other message arrives as sent, and the bar
// moves at least every interval while reports come. Pure bookkeeping over times it is given;
// one sender thread owns it.
#pragma once

#include <chrono>
#include <vector>

#include "platform/ui_channel.h"

namespace platform {

class CProgressPacer {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kInterval{100};

  // A report at `now`: what to hand over now (the kept report replaced by this one, or this
  // one alone), or nothing when it is kept.
  std::vector<UiMessage> Offer(std::vector<UiMessage> report, Clock::time_point now);
  // Before a message that is not a report, or at the end of the work: the kept report (empty
  // when none), to go out first; the next report goes out at once.
  std::vector<UiMessage> TakeKept();

 private:
  std::vector<UiMessage> kept_;
  bool fresh_ = true;  // no report since the sender said something else
  Clock::time_point last_sent_{};
};

}  // namespace platform
