// The controller refuses every transfer that does not lie wholly inside its area, raw flash,
// hidden area and host-visible disk alike: the out-of-range sense, and nothing moved in
// either direction (not even the part that lies inside).
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "kestrel/command_codec.h"
#include "kestrel/sim/sim_controller.h"
#include "sim_fixture.h"

namespace {

using namespace kestrel;
using kestrel_test::SimFolderTest;

constexpr std::uint32_t kBlocks = 32;
// Chips 0 and 1 exist, so kChips itself is the first number that must be refused.
constexpr std::uint32_t kChips = 2;
constexpr std::uint32_t kBlockSectors = 4;
// 4 x 512 = 2048 bytes, small enough to compare whole blocks in every case.
constexpr std::size_t kBlockBytes = kBlockSectors * 512;

sim::DiskDescription Small() {
  sim::DiskDescription d;
  d.chips = kChips;
  d.blocks = kBlocks;
  d.block_sectors = kBlockSectors;
  d.zone_blocks = kBlocks;
  return d;
}

// Sends command blocks straight to the simulated controller, without the library, so that a range
// check made by the library could not hide a missing one here.
class RangeCheckTest : public SimFolderTest {
 protected:
  void SetUp() override {
    SimFolderTest::SetUp();
    std::string error;
    const auto n = Folder().Plug(Small(), error);
    // Plug returns 0 when it fails, which is why disk numbers start above it.
    ASSERT_NE(n, 0u) << error;
    controller_ = Folder().Open(n, error);
    ASSERT_NE(controller_, nullptr) << error;
    // Execute takes the number of the insertion a command belongs to. It is read once after the
    // open, and no test here replugs the disk, so it stays valid.
    insertion_ = controller_->State().Insertion().load();
  }
  void TearDown() override {
    // The controller is released before the base class tears down the folder it was opened from.
    controller_.reset();
    SimFolderTest::TearDown();
  }

  // The buffer is passed by reference, so a read fills the caller's own vector and the tests can
  // see whether a refused one touched it.
  CommandResult Run(const CommandBlock& b, DataDirection dir, std::vector<std::uint8_t>& data) {
    return controller_->Execute(b, dir, data, insertion_);
  }
  // Reads `count` raw blocks from `block` of chip `chip`; empty when refused.
  std::vector<std::uint8_t> RawBlocks(std::uint32_t chip, std::uint32_t block, std::uint16_t count) {
    std::vector<std::uint8_t> data(count * kBlockBytes);
    return Run(EncodeRaw(kSubReadRaw, chip, block, count), DataDirection::kToHost, data).Good()
               ? data
               : std::vector<std::uint8_t>{};
  }
  // The caller must give the same number of sectors here as in the command, since the buffer is
  // sized from this argument alone.
  std::vector<std::uint8_t> Sectors(const CommandBlock& read, std::size_t sectors) {
    std::vector<std::uint8_t> data(sectors * 512);
    return Run(read, DataDirection::kToHost, data).Good() ? data : std::vector<std::uint8_t>{};
  }
  std::uint32_t DiskSectors() {
    std::vector<std::uint8_t> cap(kReadCapacitySize);
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_TRUE(Run(EncodeReadCapacity(), DataDirection::kToHost, cap).Good());
    std::uint32_t sectors = 0, size = 0;
    // The span has a fixed length, so the buffer must be exactly kReadCapacitySize bytes.
    DecodeCapacityData(std::span<const std::uint8_t, kReadCapacitySize>(cap.data(), cap.size()),
                       sectors, size);
    return sectors;
  }

  std::shared_ptr<sim::CSimController> controller_;
  std::uint32_t insertion_ = 0;
};

// The refusal has to come from the device: the command was delivered, and its status and sense
// data carry the error. A failed transport would not pass.
void ExpectOutOfRange(const CommandResult& r) {
  EXPECT_TRUE(r.delivered);
  EXPECT_EQ(r.status, kStatusCheckCondition);
  EXPECT_EQ(r.sense_key, kSenseIllegalRequest);
  EXPECT_EQ(r.asc, kAscLbaOutOfRange);
  EXPECT_EQ(r.transferred, 0u);
}

TEST_F(RangeCheckTest, RawTransfersCrossingTheEndMoveNothing) {
  struct Case {
    const char* what;
    std::uint32_t chip, block;
    std::uint16_t count;
  };
  // In the wrapping case, 1 + 0xFFFF = 0x10000, which is 0 in 16 bits; an end computed in that
  // width would seem to lie inside the area.
  const Case cases[] = {
      {"last block and one past it", 0, kBlocks - 1, 2},
      {"the last four blocks and four past them", 1, kBlocks - 4, 8},
      {"one block past the end", 0, kBlocks, 1},
      {"a count that wraps the block number", 0, 1, 0xFFFF},
      {"a chip that does not exist", kChips, 0, 1},
  };
  const std::vector<std::uint8_t> pattern(kBlockBytes, 0x5A);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t bytes = std::size_t{c.count} * kBlockBytes;
    // Blocks inside the range hold a pattern, so that a partial program or erase shows.
    const std::uint32_t chip = c.chip < kChips ? c.chip : 0;
    // Only the part inside the range is prepared: block 31 for the first case, blocks 1 to 31 for
    // the wrapping one, none for the one starting at the end. For the missing chip, chip 0 stands
    // in, to show that the command did not fall through to it.
    for (std::uint32_t b = c.block; b < kBlocks && b < c.block + c.count; ++b) {
      std::vector<std::uint8_t> erase;
      // Each block is erased and programmed by itself, so these commands stay in range and must
      // succeed.
      ASSERT_TRUE(Run(EncodeRaw(kSubEraseRaw, chip, b, 1), DataDirection::kNone, erase).Good());
      std::vector<std::uint8_t> one = pattern;
      ASSERT_TRUE(Run(EncodeRaw(kSubProgramRaw, chip, b, 1), DataDirection::kToDevice, one).Good());
    }

    // 0xEE differs from the 0x5A pattern, so data copied from the prepared blocks would show in
    // the buffer.
    std::vector<std::uint8_t> read(bytes, 0xEE);
    ExpectOutOfRange(Run(EncodeRaw(kSubReadRaw, c.chip, c.block, c.count), DataDirection::kToHost, read));
    EXPECT_EQ(read, std::vector<std::uint8_t>(bytes, 0xEE)) << "a refused read filled the buffer";

    std::vector<std::uint8_t> program(bytes, 0x00);
    ExpectOutOfRange(
        Run(EncodeRaw(kSubProgramRaw, c.chip, c.block, c.count), DataDirection::kToDevice, program));
    std::vector<std::uint8_t> none;
    ExpectOutOfRange(Run(EncodeRaw(kSubEraseRaw, c.chip, c.block, c.count), DataDirection::kNone, none));
    // Checked after both the program and the erase, so a change by either one shows here.
    for (std::uint32_t b = c.block; b < kBlocks && b < c.block + c.count; ++b)
      EXPECT_EQ(RawBlocks(chip, b, 1), pattern) << "block " << b << " changed by a refused transfer";
  }
  // The last block itself is in range.
  EXPECT_EQ(RawBlocks(kChips - 1, kBlocks - 1, 1).size(), kBlockBytes);
}

TEST_F(RangeCheckTest, SectorTransfersCrossingTheEndMoveNothing) {
  // The disk's size is asked from the controller, so the cases sit exactly at the end that it
  // reports.
  const std::uint32_t disk = DiskSectors();
  ASSERT_GT(disk, 4u);
  const std::uint32_t hidden = static_cast<std::uint32_t>(sim::HiddenAreaSectors(Small()));
  ASSERT_GT(hidden, 4u);
  struct Case {
    const char* what;
    CommandBlock read, write;
    std::uint32_t first, count;  // sectors of the transfer that lie inside the area
    bool hidden;
    std::size_t sectors;  // the transfer's length
  };
  // Each area is tried once with a single sector too many. The disk also gets a start just past
  // its end, and the hidden area a longer overrun, 4 sectors of which 1 lies inside.
  const Case cases[] = {
      {"disk: last sector and one past it", EncodeRead(disk - 1, 2), EncodeWrite(disk - 1, 2), disk - 1, 1,
       false, 2},
      {"disk: one sector past the end", EncodeRead(disk, 1), EncodeWrite(disk, 1), disk, 0, false, 1},
      {"hidden: last sector and one past it", EncodeHidden(kSubReadHidden, hidden - 1, 2),
       EncodeHidden(kSubWriteHidden, hidden - 1, 2), hidden - 1, 1, true, 2},
      {"hidden: three past the end", EncodeHidden(kSubReadHidden, hidden - 1, 4),
       EncodeHidden(kSubWriteHidden, hidden - 1, 4), hidden - 1, 1, true, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Reads just the sectors that lie inside the area, with a command that is itself in range.
    // With none inside it returns an empty vector, and that case rests on the sense data and the
    // untouched read buffer.
    const auto inside = [&] {
      return c.count == 0 ? std::vector<std::uint8_t>{}
             : c.hidden   ? Sectors(EncodeHidden(kSubReadHidden, c.first, c.count), c.count)
                          : Sectors(EncodeRead(c.first, c.count), c.count);
    };
    // These sectors are not prepared with a pattern; what they hold now is the reference for the
    // comparison after the write.
    const auto before = inside();
    std::vector<std::uint8_t> read(c.sectors * 512, 0xEE);
    ExpectOutOfRange(Run(c.read, DataDirection::kToHost, read));
    EXPECT_EQ(read, std::vector<std::uint8_t>(c.sectors * 512, 0xEE));
    std::vector<std::uint8_t> write(c.sectors * 512, 0xA5);
    ExpectOutOfRange(Run(c.write, DataDirection::kToDevice, write));
    EXPECT_EQ(inside(), before) << "a refused write changed the sectors inside the area";
  }
}

}  // namespace
