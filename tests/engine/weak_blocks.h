// A disk whose blocks read back with a few bits flipped, and how each ECC limit judges them:
// the cases the erase stage's quick scan and the scan stage both meet.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/flash_map.h"
#include "engine/slot_model.h"

namespace engine_test {

// Eight blocks of one chip; blocks 1, 2 and 3 flip 1, 4 and 5 bits in every sector on each
// read, the others none.
inline constexpr int kWeakDiskBlocks = 8;
inline constexpr const char* kWeakDiskOptions = "--blocks 8 --block-sectors 4 --weak 0:1:1,0:2:4,0:3:5";

struct WeakDiskCase {
  std::int32_t limit;
  std::vector<int> bad, weak;
};
inline const std::vector<WeakDiskCase>& WeakDiskCases() {
  static const std::vector<WeakDiskCase> cases = {
      {4, {3}, {1, 2}},    // as many bits as the limit allows is within it
      {1, {2, 3}, {1}},    // a single differing bit is weak, not clean
      {0, {1, 2, 3}, {}},  // no bit may differ: nothing is weak, every flip is bad
  };
  return cases;
}

// The blocks of chip 0 that the record's map holds bad, and those it saw weak.
inline std::vector<int> BadBlocksOf(const engine::SlotRecord& r) {
  std::vector<int> out;
  for (int b = 0; b < kWeakDiskBlocks; ++b)
    if (r.MapEntry(0, b) == engine::kMapBad) out.push_back(b);
  return out;
}
inline std::vector<int> WeakBlocksOf(const engine::SlotRecord& r) {
  std::vector<int> out;
  for (int b = 0; b < kWeakDiskBlocks; ++b)
    if (r.WeakSeen.Weak(b)) out.push_back(b);
  return out;
}

}  // namespace engine_test
