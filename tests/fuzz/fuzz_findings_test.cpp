// The failures the fuzz targets found, as named scenarios.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

#include "fatlib/fatforge.h"
#include "kestrel/command_codec.h"
#include "kestrel/sim/sim_controller.h"
#include "kestrel/sim/sim_folder.h"

namespace {

// CreateDisk must return 1 when the track size equals the partition's start and 0 when it differs:
// 0x10 with 32 passes, 0x10 with 63 does not. With 0xF0 either track size is accepted.
TEST(FuzzFindings, APartitionThatDoesNotStartWhereItsBootSectorGoesIsRefused) {
  struct Case {
    std::uint8_t flags;
    std::uint8_t sectors_per_track;
    int created;
  };
  // Flags 0x10 put the partition at 32, 0x20 at 63, neither at 255; the boot sector goes to
  // the sectors per track.
  const Case cases[] = {
      {0x10, 32, 1}, {0x20, 63, 1}, {0x11, 32, 1}, {0x22, 63, 1},
      {0x10, 63, 0}, {0x20, 32, 0}, {0x00, 32, 0}, {0x00, 63, 0},
      {0xF0, 32, 1}, {0xF0, 63, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.flags) + "/" + std::to_string(c.sectors_per_track));
    Disk_T(c.flags, c.sectors_per_track, 325898, 255);
    EXPECT_EQ(CreateDisk(), c.created);
    // Closing follows a refusal too, since a refused layout may still have its file open.
    Disk_Close();
    EXPECT_EQ(GetFilehandle(), -1);
  }
}

TEST(FuzzFindings, TheSpeedModeAlignmentNeverTakesATinyVolumesLastCluster) {
  // Volumes just large enough for their metadata and a few clusters, in both layouts.
  for (const std::uint8_t flags : {std::uint8_t{0xF6}, std::uint8_t{0x10}}) {
    for (std::uint32_t total = 40; total <= 200; ++total) {
      SCOPED_TRACE(std::to_string(flags) + "/" + std::to_string(total));
      // Track size 32 matches the partition start that flags 0x10 give; a mismatch would be
      // refused and the checks below would never run.
      Disk_T(flags, flags == 0x10 ? 32 : 38, total, 6);
      SetSpeed(1);
      if (CreateDisk() == 1) {
        FlushImageDisk();
        std::uint8_t b[512] = {};
        const off_t at = flags == 0x10 ? 32 * 512 : 0;
        ASSERT_EQ(::pread(GetFilehandle(), b, sizeof b, at), 512);
        const std::uint32_t volume = (b[19] | b[20] << 8) != 0 ? (b[19] | b[20] << 8) : 0;
        const std::uint32_t spc = b[13];
        // Reserved sectors, two FATs and 32 sectors of root directory: with 1 reserved and 1 per
        // FAT, data starts at 35, so 4 sectors per cluster need a volume of at least 39.
        const std::uint32_t data_start = (b[14] | b[15] << 8) + 2u * (b[22] | b[23] << 8) + 32;
        // A zero here would let the next check accept a volume that ends right at its metadata.
        ASSERT_GT(spc, 0u);
        EXPECT_GE(volume, data_start + spc) << "no whole cluster after the metadata";
      }
      Disk_Close();
    }
  }
}

TEST(FuzzFindings, InquiryAndModeSenseWithAllocationLengthZeroMoveNothing) {
  // mkdtemp replaces the X's in place, so the string must be writable and afterwards names the
  // real folder.
  std::string dir = (std::filesystem::temp_directory_path() / "fuzz-findings-XXXXXX").string();
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  {
    kestrel::sim::CSimFolder folder(dir);
    kestrel::sim::DiskDescription d;
    d.blocks = 16;
    d.block_sectors = 4;
    d.zone_blocks = 16;
    std::string error;
    const std::uint32_t n = folder.Plug(d, error);
    ASSERT_NE(n, 0u) << error;
    auto controller = folder.Open(n, error);
    ASSERT_TRUE(controller) << error;
    const std::uint32_t insertion = controller->State().Insertion().load();
    // Byte 4 is the allocation length in both commands; zero is a valid request for no data, not
    // an error.
    for (std::array<std::uint8_t, 6> bytes : {std::array<std::uint8_t, 6>{0x12, 0, 0, 0, 0, 0},
                                              std::array<std::uint8_t, 6>{0x1A, 0, 0x3F, 0, 0, 0}}) {
      kestrel::CommandBlock block;
      ASSERT_TRUE(kestrel::MakeCommandBlock(bytes, block));
      const kestrel::CommandResult r =
          controller->Execute(block, kestrel::DataDirection::kNone, {}, insertion);
      EXPECT_TRUE(r.delivered) << int{bytes[0]};
      EXPECT_EQ(r.transferred, 0u) << int{bytes[0]};
    }
  }
  // The inner block has ended, so the controller and folder are released before their files go.
  std::filesystem::remove_all(dir);
}

}  // namespace
