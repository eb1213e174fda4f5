// Replays a fuzz target's committed inputs (its seeds and every input that once made it fail)
// in the ordinary test suite, so that each mended failure stays mended in every build, with
// or without libFuzzer. The target's own checks abort on a failure.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

TEST(FuzzReplay, EveryCommittedInputPassesTheTargetsChecks) {
  int replayed = 0;
  for (const char* folder : {QM_FUZZ_SEEDS, QM_FUZZ_REGRESSIONS}) {
    if (!std::filesystem::is_directory(folder)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      SCOPED_TRACE(entry.path().string());
      std::ifstream in(entry.path(), std::ios::binary);
      const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
      EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0);
      ++replayed;
    }
  }
  EXPECT_GT(replayed, 0) << "no committed inputs for this target";
}

}  // namespace
