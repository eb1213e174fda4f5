// Collects the udev events of one plug or unplug. A single USB disk raises several events
// (its block device, its sg node, sometimes twice over when the controller re-enumerates);
// the station wants one notification of each kind, after the events have settled.
#pragma once

#include <string_view>
#include <vector>

namespace kestrel::sg {

// Quiet time after the last event before the batch is reported, in milliseconds.
inline constexpr int kHotplugSettleMs = 300;

class CHotplugBatch {
 public:
  // Takes one udev action ("add", "remove"; other actions do not change what is plugged).
  void Note(std::string_view action);
  bool Pending() const { return arrived_ || removed_; }
  // The notifications to give, removal before arrival (a disk replaced within the settle time
  // gives both), and empties the batch.
  std::vector<bool> Take();

 private:
  bool arrived_ = false;
  bool removed_ = false;
};

}  // namespace kestrel::sg
