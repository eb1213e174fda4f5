/*
 * Lays one partition table entry out byte by byte at fixed offsets, independent of the struct's
 * in-memory padding.
 */
#include "fatlib/partition_descriptor.h"

#include "fatlib/little_endian.h"

namespace fatforge {

void PartitionDescriptor::WriteTo(std::uint8_t* e) const {
  e[0] = bootFlag;
  e[1] = startHead;
  Put16(e + 2, startSectorCylinder);
  e[4] = type;
  e[5] = endHead;
  Put16(e + 6, endSectorCylinder);
  Put32(e + 8, startLba);
  Put32(e + 12, size);
}

}  // namespace fatforge
