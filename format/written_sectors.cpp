/*
 * Keeps a digest and a written flag per sector for each area; both vectors grow together, so one
 * index serves both.
 */
#include "format/written_sectors.h"

#include "format/format_rules.h"
#include "format/verify_rules.h"

namespace format {

void CWrittenSectors::Clear() {
  for (Area& a : areas_) {
    // Swapping with an empty temporary frees the memory, which clear() would keep as capacity.
    std::vector<std::uint64_t>().swap(a.digest);
    std::vector<bool>().swap(a.written);
  }
}

void CWrittenSectors::Note(WrittenArea area, std::uint64_t first, const std::uint8_t* data,
                           std::uint64_t count) {
  Area& a = areas_[static_cast<std::size_t>(area)];
  if (a.digest.size() < first + count) {
    a.digest.resize(first + count, 0);
    // Sectors skipped below `first` get digest 0 but stay unwritten; only the flag tells them
    // apart.
    a.written.resize(first + count, false);
  }
  for (std::uint64_t i = 0; i < count; ++i) {
    a.digest[first + i] = SectorDigest(data + i * kSectorBytes);
    a.written[first + i] = true;
  }
}

bool CWrittenSectors::Written(WrittenArea area, std::uint64_t sector) const {
  const Area& a = Of(area);
  return sector < a.written.size() && a.written[sector];
}

}  // namespace format
