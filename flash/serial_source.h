// CSerialSource: where the factory build's incrementing serial numbers come from when they do
// not come from SerialCounter (a line of stations leases them from its database).
//
// The station installs one before any worker runs and removes it after the last one ended;
// without one the build counts with SerialCounter.
#pragma once

#include <cstdint>

#include "config/station_config.h"
#include "platform/gbk_text.h"

namespace flash {

class CSerialSource {
 public:
  virtual ~CSerialSource() = default;
  // The number for the next disk under the configuration `c`, never issued before. False when
  // none can be issued now; `refusal` then holds the text the slot shows. Called by several
  // workers at once.
  virtual bool NextSerialNumber(const config::StationConfig& c, std::uint32_t& value,
                                platform::GbkText& refusal) = 0;
};

// Installs `source` (null: SerialCounter again).
void SetSerialSource(CSerialSource* source);
CSerialSource* SerialSource();

}  // namespace flash
