// The fake disks as they are sold, as kestrel-sim plug options for a disk that presents
// `capacity` sectors in blocks of `block_sectors`: wraps at 0.45, 0.7 and 0.9 of the capacity,
// at 0.6 of it less 3 (no round number) and at the capacity less one flash block, wraps behind
// write caches of 1 MB and 8 MB, and a band of dropped writes in the middle.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace format_test {

struct FakeDisk {
  std::string kind;
  std::string faults;
};

inline std::vector<FakeDisk> FakeDisks(std::uint64_t capacity, std::uint64_t block_sectors) {
  auto wrap = [](std::uint64_t at) { return "--wrap-at " + std::to_string(at); };
  return {
      {"wrap at 0.45", wrap(capacity * 45 / 100)},
      {"wrap at 0.7", wrap(capacity * 7 / 10)},
      {"wrap at 0.9", wrap(capacity * 9 / 10)},
      {"wrap at 0.6 less 3", wrap(capacity * 6 / 10 - 3)},
      {"wrap at the capacity less a flash block", wrap(capacity - block_sectors)},
      {"wrap at 0.45 behind a 1 MB write cache", wrap(capacity * 45 / 100) + " --write-cache 1048576"},
      {"wrap at 0.7 behind an 8 MB write cache", wrap(capacity * 7 / 10) + " --write-cache 8388608"},
      {"writes dropped in a band of 1/16 of the capacity from the middle",
       "--drop-writes " + std::to_string(capacity / 2) + ":" + std::to_string(capacity / 16)},
  };
}

}  // namespace format_test
