// PartitionDescriptor: one entry of the MBR partition table.
#pragma once

#include <cstdint>

namespace fatforge {

// One partition table entry (16 bytes on disk).
struct PartitionDescriptor {
  std::uint8_t bootFlag = 0;              // 0x80 active
  std::uint8_t startHead = 0;
  std::uint16_t startSectorCylinder = 0;
  std::uint8_t type = 0;
  std::uint8_t endHead = 0;
  std::uint16_t endSectorCylinder = 0;
  std::uint32_t startLba = 0;
  std::uint32_t size = 0;                 // sectors

  void WriteTo(std::uint8_t* entry16) const;
};

}  // namespace fatforge
