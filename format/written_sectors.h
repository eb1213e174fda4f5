// CWrittenSectors: what the format stage wrote onto one disk, sector by sector, as digests,
// so that the final test can read every written sector back and compare it.
//
// Kept only when the final test will run. Worker k alone writes and reads FormatWrites[k]:
// its format stage fills it, its final test reads it, and the run releases it.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "engine/slot_model.h"

namespace format {

// The two areas the format stage writes: the disk area (mode 3) and the CD-ROM area (mode 5).
enum class WrittenArea { kDisk = 0, kCdRom = 1 };

class CWrittenSectors {
 public:
  void Clear();
  // `count` sectors from `first` were written with `data`; a later write of a sector
  // replaces what an earlier one recorded.
  void Note(WrittenArea area, std::uint64_t first, const std::uint8_t* data, std::uint64_t count);
  // One past the highest sector written in `area` (0 when none was).
  std::uint64_t End(WrittenArea area) const { return Of(area).digest.size(); }
  bool Written(WrittenArea area, std::uint64_t sector) const;
  std::uint64_t Digest(WrittenArea area, std::uint64_t sector) const { return Of(area).digest[sector]; }

 private:
  struct Area {
    std::vector<std::uint64_t> digest;
    std::vector<bool> written;
  };
  const Area& Of(WrittenArea area) const { return areas_[static_cast<std::size_t>(area)]; }
  std::array<Area, 2> areas_;
};

inline CWrittenSectors FormatWrites[engine::kSlotCount];

}  // namespace format
