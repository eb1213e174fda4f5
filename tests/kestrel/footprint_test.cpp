// What a large simulated disk costs the machine once it has been erased.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>

#include "sim_fixture.h"

namespace {

using kestrel_test::SimFolderTest;

std::uint64_t DiskSpace(const std::filesystem::path& dir) {
  std::uint64_t bytes = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    struct stat st{};
    if (::lstat(e.path().c_str(), &st) == 0) bytes += static_cast<std::uint64_t>(st.st_blocks) * 512;
  }
  return bytes;
}

// Resident and peak resident memory of this process, from /proc.
std::uint64_t StatusKb(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key + ":", 0) == 0) return std::stoull(line.substr(key.size() + 1));
  return 0;
}

TEST_F(SimFolderTest, AFullyErasedFourGigabyteDiskTakesAlmostNothing) {
  const std::uint64_t rss_before = StatusKb("VmRSS");
  kestrel::sim::DiskDescription d;
  d.blocks = 32768;  // 32768 x 128 KB = 4 GB
  d.block_sectors = 256;
  auto h = OpenOne(d);
  ASSERT_NE(h, nullptr);
  // Some blocks hold data first, as after a production run; then every block is erased.
  std::vector<std::uint8_t> data(128 * 1024, 0x42);
  for (int32_t b = 0; b < 32768; b += 512) ASSERT_NE(WriteBlock(h, b, 1, data.data(), 0), 0);
  std::vector<std::uint8_t> sector(512 * 128, 0x17);
  ASSERT_NE(WriteDisk(h, 0, 128, sector.data(), KESTREL_AREA_DISK), 0);
  ASSERT_GT(DiskSpace(dir_), 64u * 128 * 1024);
  ASSERT_NE(EraseFlash(h, 0, 0, 32768), 0);
  data.assign(data.size(), 0);
  ASSERT_NE(ReadBlock(h, 512, 1, data.data(), 0), 0);
  EXPECT_EQ(data, std::vector<std::uint8_t>(data.size(), 0xFF));

  // The disk area keeps its 64 KB: the host-visible disk is not the raw flash.
  EXPECT_LT(DiskSpace(dir_), 1u << 20);
  const std::uint64_t rss_after = StatusKb("VmRSS");
  EXPECT_LT(rss_after > rss_before ? rss_after - rss_before : 0, 64u * 1024) << "kB";
}

}  // namespace
