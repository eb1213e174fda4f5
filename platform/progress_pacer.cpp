/*
 * A report inside the interval replaces the kept one; one let through drops the kept report, being
 * newer, and restarts the interval.
 */
#include "platform/progress_pacer.h"

#include <utility>

namespace platform {

std::vector<UiMessage> CProgressPacer::Offer(std::vector<UiMessage> report, Clock::time_point now) {
  if (!fresh_ && now - last_sent_ < kInterval) {
    kept_ = std::move(report);
    return {};
  }
  fresh_ = false;
  last_sent_ = now;
  kept_.clear();
  return report;
}

std::vector<UiMessage> CProgressPacer::TakeKept() {
  fresh_ = true;
  return std::exchange(kept_, {});
}

}  // namespace platform
