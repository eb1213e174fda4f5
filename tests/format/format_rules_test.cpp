/*
 * Checks the arithmetic and table edits behind the format stage on plain numbers and byte arrays,
 * with no disk and no worker thread. The first group feeds sizes and chunk counts to the rule
 * functions and compares the results with values worked out by hand, mostly at the edges where
 * rounding or a limit changes the answer. The second group builds an information table in memory,
 * lets the code edit it in place, then reads the fields back and compares the checksum byte with
 * the Kestrel library's own sum. Each test makes its own table, so tests may run in any order, but
 * steps inside one test can build on each other.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "format/format_rules.h"
#include "format/info_block.h"
#include "kestrel/kestrel.h"

namespace format {
namespace {

TEST(FormatRules, FormatTypesTwoThreeAndFourHaveKindsOfTheirOwnAndEveryOtherValueIsPlain) {
  // 5 and -1 lie on either side of the special values, so an unknown setting has to fall back to
  // the plain kind.
  const std::pair<std::int32_t, DiskKind> cases[] = {
      {1, DiskKind::kPlain},   {2, DiskKind::kBootZip}, {3, DiskKind::kBootHdd},
      {4, DiskKind::kCdRom},   {5, DiskKind::kPlain},   {-1, DiskKind::kPlain},
  };
  for (const auto& [type, kind] : cases) EXPECT_EQ(DiskKindFor(type), kind) << type;
  const ImageLayout hdd = TypedLayout(DiskKind::kBootHdd);
  EXPECT_EQ(hdd.disk_type, 0x20);
  EXPECT_EQ(hdd.sectors_per_track, 63);
  EXPECT_TRUE(hdd.system_files);
  const ImageLayout zip = TypedLayout(DiskKind::kBootZip);
  EXPECT_EQ(zip.disk_type, 0x10);
  EXPECT_EQ(zip.sectors_per_track, 32);
  EXPECT_TRUE(zip.system_files);
  for (DiskKind k : {DiskKind::kPlain, DiskKind::kCdRom}) {
    EXPECT_EQ(TypedLayout(k).disk_type, 0x10);
    EXPECT_FALSE(TypedLayout(k).system_files);
  }
}

TEST(FormatRules, AVolumeExistsOnlyWhenTheCapacityExceedsTheReserve) {
  // Sectors are unsigned: without the comparison, 511 - 1024 would wrap to a huge volume instead
  // of giving 0. Equality also gives 0.
  EXPECT_EQ(VolumeSectors(511, 1024), 0u);
  EXPECT_EQ(VolumeSectors(1024, 1024), 0u);
  EXPECT_EQ(VolumeSectors(1025, 1024), 1u);
  EXPECT_EQ(VolumeSectors(0, 512), 0u);
  EXPECT_EQ(VolumeSectors(0xFFFFFFFFu, 512), 0xFFFFFFFFu - 512);
}

TEST(FormatRules, TheCopyCoversTheWholeImageAndNeverFewerChunksThanThePathWrites) {
  // Sectors are divided by 128 and rounded up, then raised to the path's minimum: 6432 / 128 =
  // 50.25 gives 51, while an empty image still gives 50.
  EXPECT_EQ(CopyChunks(6400, kDiskChunks), 50);
  EXPECT_EQ(CopyChunks(5888, kTypedChunks), 48);  // 46 chunks of image, 2 of zeros
  EXPECT_EQ(CopyChunks(6432, kDiskChunks), 51);
  EXPECT_EQ(CopyChunks(16640, kTypedChunks), 130);
  EXPECT_EQ(CopyChunks(0, kDiskChunks), 50);
  EXPECT_EQ(ChunkLength(0, 4160), 128);
  // Only 4160 - 4096 = 64 sectors of image remain here, so the chunk is cut short; at the image's
  // end the length is 0.
  EXPECT_EQ(ChunkLength(4096, 4160), 64);
  EXPECT_EQ(ChunkLength(4096, 4096), 0);
  EXPECT_EQ(ChunkLength(6272, 1'000'000), 128);
}

TEST(FormatRules, ProgressOfTheDefinedChunkCountsIsExactlyThePartsAndLongerCopiesEndAlike) {
  for (std::int32_t i = 0; i < 50; ++i) {
    // The last index, 49, gives 6272 / 64 + 2 = 100.
    EXPECT_EQ(DiskCopyPercent(i, 50), (i * 128) / 64 + 2) << i;
    EXPECT_EQ(DiskCopyPosition(i), (i * 128) / 128 + 2);
  }
  for (std::int32_t i = 0; i < 48; ++i) {
    // Index 47 gives 4700 / 48 = 97 after truncation, which is why longer typed copies must also
    // end at 97.
    EXPECT_EQ(TypedCopyPercent(i, 48), (100 * i) / 48) << i;
    EXPECT_EQ(TypedCopyPosition(i), i + 2);
  }
  for (std::int32_t chunks : {51, 77, 130, 1000}) {
    EXPECT_EQ(DiskCopyPercent(0, chunks), 2);
    EXPECT_EQ(DiskCopyPercent(chunks - 1, chunks), 100) << chunks;
    EXPECT_EQ(TypedCopyPercent(0, chunks), 0);
    EXPECT_EQ(TypedCopyPercent(chunks - 1, chunks), 97) << chunks;
    for (std::int32_t i = 1; i < chunks; ++i) {
      // Equal neighbours are allowed, since 1000 chunks share about a hundred whole percents; the
      // display just may not run backwards.
      ASSERT_GE(DiskCopyPercent(i, chunks), DiskCopyPercent(i - 1, chunks));
      ASSERT_GE(TypedCopyPercent(i, chunks), TypedCopyPercent(i - 1, chunks));
    }
  }
}

TEST(FormatRules, IsoSizesFollowTheWorkedExampleAndTheirEdges) {
  // 10,485,760 bytes on 32-sector blocks: Q 20,481, B 641, 161 chunks, a buffer of 20,993.
  const std::int64_t q = IsoSectors(10'485'760);
  // 10,485,760 / 512 = 20,480, plus one.
  EXPECT_EQ(q, 20'481);
  EXPECT_EQ(IsoBlocks(q, 32), 641);
  // 641 x 32 = 20,512 sectors, rounded up to whole chunks of 128.
  EXPECT_EQ(CdWriteSectors(641, 32), 20'608);
  EXPECT_EQ(CdWriteSectors(641, 32) / kChunkSectors, 161);
  // The larger of Q + 512 and the sectors written: 20,993 against 20,608.
  EXPECT_EQ(IsoBufferSectors(q, CdWriteSectors(641, 32)), 20'993);
  // 0 bytes: Q 1, B 1, one chunk for blocks of at most 128 sectors.
  EXPECT_EQ(IsoSectors(0), 1);
  EXPECT_EQ(IsoBlocks(1, 64), 1);
  EXPECT_EQ(CdWriteSectors(1, 64), 128);
  // Whole sectors still get one more.
  EXPECT_EQ(IsoSectors(512 * 7), 8);
  // Blocks of 1024 sectors: the chunks reach beyond Q + 512, and the buffer follows them.
  EXPECT_EQ(IsoBufferSectors(IsoSectors(0), CdWriteSectors(1, 1024)), 1024);
  // A block size of 0 yields 0 instead of a division by zero.
  EXPECT_EQ(IsoBlocks(5, 0), 0);
}

TEST(FormatRules, TheRoomLimitKeepsAThirtySecondAnd1024SectorsBack) {
  // 1024 blocks of 256 sectors: room (1024 x 31) / 32 - 4 = 988 blocks.
  EXPECT_TRUE(IsoFitsRoom(987, 1024, 256));
  // The limit itself is refused: an image must need fewer blocks than the room.
  EXPECT_FALSE(IsoFitsRoom(988, 1024, 256));
  // Blocks of 2048 sectors: 1024 div S is 0.
  EXPECT_TRUE(IsoFitsRoom(991, 1024, 2048));
  EXPECT_FALSE(IsoFitsRoom(1, 1, 256));  // room is negative
  EXPECT_FALSE(IsoFitsRoom(1, 1024, 0));
}

TEST(InfoBlock, MergingMovesEveryAreaIntoTheDataAreaAndSealsTheTable) {
  std::array<std::uint8_t, kIirTransferBytes> t{};
  StoreLe32(t.data() + info::kSignature, kInfoSignature);
  StoreLe32(t.data() + info::kDataBlocks, 900);
  StoreLe32(t.data() + info::kSecureBlocks, 40);
  StoreLe32(t.data() + info::kPrivateBlocks, 20);
  StoreLe32(t.data() + info::kCdRomBlocks, 30);
  t[info::kOptionFlags] = 0xFF;
  t[info::kCdRomFlag] = 1;
  t[info::kDiskType] = 9;
  MergeAreas(t.data());
  EXPECT_TRUE(HasInfoSignature(t.data()));
  // 900 + 40 + 20 + 30 = 990, so no block is lost in the merge.
  EXPECT_EQ(LoadLe32(t.data() + info::kDataBlocks), 990u);
  EXPECT_EQ(LoadLe32(t.data() + info::kSecureBlocks), 0u);
  EXPECT_EQ(LoadLe32(t.data() + info::kPrivateBlocks), 0u);
  EXPECT_EQ(LoadLe32(t.data() + info::kCdRomBlocks), 0u);
  // Starting from 0xFF shows that the flags are overwritten, not combined with the old bits.
  EXPECT_EQ(t[info::kOptionFlags], 20);
  EXPECT_EQ(t[info::kCdRomFlag], 0);
  EXPECT_EQ(t[info::kDiskType], 9);
  EXPECT_EQ(t[info::kChecksum], ::CheckSum(t.data(), 511));

  ApplyCdRomFlag(t.data(), CdRomFlag::kSet);
  EXPECT_EQ(t[info::kCdRomFlag], 1);
  // Keeping is tried while the flag is 1, so that it can be told apart from clearing.
  ApplyCdRomFlag(t.data(), CdRomFlag::kKeep);
  EXPECT_EQ(t[info::kCdRomFlag], 1);
  ApplyCdRomFlag(t.data(), CdRomFlag::kClear);
  EXPECT_EQ(t[info::kCdRomFlag], 0);
  EXPECT_EQ(t[info::kChecksum], ::CheckSum(t.data(), 511));
}

TEST(InfoBlock, TheCdRomAreaIsTakenFromTheDataAreaWhateverItHeldBefore) {
  struct Case {
    std::uint32_t data, cd, cd_area, data_after;
  };
  // The old CD area goes back to the data area before the new one is taken: 980 + 10 - 25 = 965.
  // Applying the same area twice therefore doesn't shrink the data area again.
  const Case cases[] = {{990, 0, 25, 965}, {965, 25, 25, 965}, {980, 10, 25, 965}};
  for (const Case& c : cases) {
    std::array<std::uint8_t, 512> t{};
    StoreLe32(t.data() + info::kDataBlocks, c.data);
    StoreLe32(t.data() + info::kCdRomBlocks, c.cd);
    ApplyCdArea(t.data(), static_cast<std::int32_t>(c.cd_area), 10000, 2345);
    EXPECT_EQ(LoadLe32(t.data() + info::kDataBlocks), c.data_after);
    EXPECT_EQ(LoadLe32(t.data() + info::kCdRomBlocks), c.cd_area);
    EXPECT_EQ(t[info::kCdMark301], 1);
    EXPECT_EQ(t[info::kCdMark302], 1);
    EXPECT_EQ(t[info::kCdValue304] | t[info::kCdValue304 + 1] << 8, 2345);  // second value
    EXPECT_EQ(t[info::kCdValue306] | t[info::kCdValue306 + 1] << 8, 10000);  // first value
    EXPECT_EQ(t[info::kChecksum], ::CheckSum(t.data(), 511));
  }
}

TEST(InfoBlock, TheDiskTypeByteFollowsDiskTagForTypeZeroAndTheTrackGeometryOtherwise) {
  struct Case {
    std::int32_t format_type, disk_tag, sectors_per_track;
    std::uint8_t current, expected;
  };
  // The current value 7 is neither 0 nor 4, so an untouched byte is visible. Type 0 looks at the
  // tag alone, even with 63 sectors; other types map 32 to 0 and 63 to 4, and keep the byte for
  // anything else, such as 50.
  const Case cases[] = {
      {0, 0, 32, 7, 0}, {0, 1, 32, 7, 4}, {0, 2, 63, 7, 4}, {1, 1, 32, 7, 0},
      {3, 0, 63, 7, 4}, {2, 0, 32, 7, 0}, {1, 0, 50, 7, 7},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DiskTypeByte(c.format_type, c.disk_tag, c.sectors_per_track, c.current), c.expected)
        << c.format_type << " " << c.disk_tag << " " << c.sectors_per_track;
}

TEST(InfoBlock, TheSerialTextLeavesOutNulBytes) {
  std::array<std::uint8_t, 512> t{};
  // The explicit length 16 keeps the embedded NULs, which would otherwise end the string after
  // "A".
  const std::string serial("A\0B\0\0CDEFGHIJKL\0", 16);
  for (std::size_t i = 0; i < 16; ++i) t[info::kSerial + i] = static_cast<std::uint8_t>(serial[i]);
  t[info::kSerial + 16] = 'Z';  // beyond the field
  EXPECT_EQ(InfoTextOf(t.data()).bytes(), "ABCDEFGHIJKL");
  std::array<std::uint8_t, 512> empty{};
  EXPECT_TRUE(InfoTextOf(empty.data()).empty());
}

}  // namespace
}  // namespace format
