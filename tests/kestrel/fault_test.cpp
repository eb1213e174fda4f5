// Every fault a simulated disk can be given, as the station's stages would meet it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "sim_fixture.h"

namespace {

using kestrel::sim::DiskDescription;
using kestrel_test::SimFolderTest;

constexpr std::uint32_t kSectors = 16;
constexpr std::uint32_t kBlockBytes = kSectors * 512;

DiskDescription Small() {
  DiskDescription d;
  d.blocks = 64;
  d.block_sectors = kSectors;
  d.zone_blocks = 64;
  return d;
}

// The most differing bits of one sector, like the scan's comparison with no tolerance.
int32_t WorstSector(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  return ComputeBit(a.data(), b.data(), static_cast<int32_t>(a.size()), 0);
}

TEST_F(SimFolderTest, StuckBitsShowInEveryPatternAndStay) {
  DiskDescription d = Small();
  d.bad = {{0, 5}};
  auto h = OpenOne(d);
  ASSERT_NE(h, nullptr);
  std::vector<std::uint8_t> back(kBlockBytes), first(kBlockBytes);
  for (std::uint8_t pattern : {0xFF, 0x00, 0x55, 0xAA}) {
    std::vector<std::uint8_t> data(kBlockBytes, pattern);
    ASSERT_NE(EraseFlash(h, 0, 5, 1), 0);
    ASSERT_NE(WriteBlock(h, 5, 1, data.data(), 0), 0);
    ASSERT_NE(ReadBlock(h, 5, 1, back.data(), 0), 0);
    const int32_t worst = WorstSector(back, data);
    EXPECT_GT(worst, 4) << "pattern " << int(pattern);
    EXPECT_LE(worst, 64);
    EXPECT_EQ(WriteBlockCheck(h, 5, 1, data.data(), 0), 0);
  }
  // The same cells every time; the neighbour block is sound.
  ASSERT_NE(ReadBlock(h, 5, 1, first.data(), 0), 0);
  ASSERT_NE(ReadBlock(h, 5, 1, back.data(), 0), 0);
  EXPECT_EQ(first, back);
  std::vector<std::uint8_t> data(kBlockBytes, 0x55);
  EXPECT_NE(WriteBlockCheck(h, 6, 1, data.data(), 0), 0);
}

TEST_F(SimFolderTest, WeakBlocksFlipTheirBitsOnEveryReadSoTheEccLimitDecides) {
  DiskDescription d = Small();
  d.weak = {{{0, 3}, 3}, {{0, 4}, 6}};
  auto h = OpenOne(d);
  ASSERT_NE(h, nullptr);
  std::vector<std::uint8_t> data(kBlockBytes, 0xA5), back(kBlockBytes), again(kBlockBytes);
  for (std::int32_t block : {3, 4}) ASSERT_NE(WriteBlock(h, block, 1, data.data(), 0), 0);

  ASSERT_NE(ReadBlock(h, 3, 1, back.data(), 0), 0);
  EXPECT_EQ(WorstSector(back, data), 3);
  EXPECT_EQ(ComputeBit(back.data(), data.data(), kBlockBytes, 4), 0);  // within the limit
  ASSERT_NE(ReadBlock(h, 3, 1, again.data(), 0), 0);
  EXPECT_NE(again, back);  // other bits on the next read

  ASSERT_NE(ReadBlock(h, 4, 1, back.data(), 0), 0);
  EXPECT_EQ(ComputeBit(back.data(), data.data(), kBlockBytes, 4), 6);  // beyond it
  EXPECT_EQ(WriteBlockCheck(h, 4, 1, data.data(), 0), 0);
}

TEST_F(SimFolderTest, BlocksThatFailToEraseKeepTheirContent) {
  DiskDescription d = Small();
  d.erase_fail = {{0, 9}};
  auto h = OpenOne(d);
  ASSERT_NE(h, nullptr);
  std::vector<std::uint8_t> data(kBlockBytes, 0x12), back(kBlockBytes);
  ASSERT_NE(WriteBlock(h, 9, 1, data.data(), 0), 0);
  EXPECT_EQ(EraseFlash(h, 0, 9, 1), 0);
  EXPECT_EQ(EraseFlash(h, 0, 8, 3), 0);  // a range that holds it fails too
  ASSERT_NE(ReadBlock(h, 9, 1, back.data(), 0), 0);
  EXPECT_EQ(back, data);
  EXPECT_NE(EraseFlash(h, 0, 10, 1), 0);
}

// Sectors that tell where they were written: byte 0..3 the logical sector, the rest `tag`.
std::vector<std::uint8_t> Tagged(std::uint32_t first, std::uint32_t count, std::uint8_t tag) {
  std::vector<std::uint8_t> data(std::size_t{count} * 512, tag);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t sector = first + i;
    std::memcpy(&data[std::size_t{i} * 512], &sector, sizeof sector);
  }
  return data;
}

TEST_F(SimFolderTest, WrappingDiskAreaAliasesHighSectorsOntoLowOnesButClaimsItsFullSize) {
  DiskDescription d = Small();
  d.wrap_at = 512;
  auto h = OpenOne(d);
  ASSERT_NE(h, nullptr);
  std::uint32_t sectors = 0;
  ASSERT_NE(ReadLogicCapacoty(h, &sectors, nullptr), 0);
  EXPECT_EQ(sectors, 64u * kSectors);  // the capacity it claims, twice what it holds

  // A transfer across the wrap: sectors 510 and 511 stay, 512 and 513 land on 0 and 1.
  const auto written = Tagged(510, 4, 0x5A);
  ASSERT_NE(WriteDisk(h, 510, 4, written.data(), KESTREL_AREA_DISK), 0);
  std::vector<std::uint8_t> low(2 * 512), high(4 * 512);
  ASSERT_NE(ReadDisk(h, 0, 2, low.data(), KESTREL_AREA_DISK), 0);
  EXPECT_TRUE(std::equal(low.begin(), low.end(), written.begin() + 2 * 512));
  ASSERT_NE(ReadDisk(h, 510, 4, high.data(), KESTREL_AREA_DISK), 0);
  EXPECT_EQ(high, written);  // read where it was written, every sector looks right

  // Writing the low sectors shows through at the high ones.
  const auto low_again = Tagged(0, 2, 0xC3);
  ASSERT_NE(WriteDisk(h, 0, 2, low_again.data(), KESTREL_AREA_DISK), 0);
  ASSERT_NE(ReadDisk(h, 512, 2, low.data(), KESTREL_AREA_DISK), 0);
  EXPECT_EQ(low, low_again);
  // Past the claimed size it refuses like any disk.
  EXPECT_EQ(ReadDisk(h, 64 * kSectors - 1, 2, low.data(), KESTREL_AREA_DISK), 0);
}

TEST_F(SimFolderTest, DroppedWritesReportSuccessAndChangeNothing) {
  DiskDescription d = Small();
  d.drop_writes = kestrel::sim::DroppedWrites{100, 2};
  auto h = OpenOne(d);
  ASSERT_NE(h, nullptr);
  const auto first = Tagged(98, 6, 0x11);
  ASSERT_NE(WriteDisk(h, 98, 6, first.data(), KESTREL_AREA_DISK), 0);
  const auto second = Tagged(98, 6, 0x22);
  ASSERT_NE(WriteDisk(h, 98, 6, second.data(), KESTREL_AREA_DISK), 0);
  std::vector<std::uint8_t> back(6 * 512);
  ASSERT_NE(ReadDisk(h, 98, 6, back.data(), KESTREL_AREA_DISK), 0);
  for (std::size_t s = 0; s < 6; ++s) {
    if (s == 2 || s == 3) {
      EXPECT_TRUE(std::all_of(back.begin() + s * 512, back.begin() + (s + 1) * 512,
                              [](std::uint8_t b) { return b == 0; }))
          << "sector " << 98 + s << " changed";
    } else {
      EXPECT_TRUE(std::equal(back.begin() + s * 512, back.begin() + (s + 1) * 512, second.begin() + s * 512))
          << "sector " << 98 + s;
    }
  }
}

TEST_F(SimFolderTest, AWriteCacheAnswersTheLastWritesWhateverTheFlashBehindKept) {
  // Wraps at 512 with a cache of 4 sectors in front: the host reads back its last four
  // sectors as written, the older ones as the flash holds them.
  DiskDescription d = Small();
  d.wrap_at = 512;
  d.write_cache = 4 * 512;
  auto h = OpenOne(d);
  ASSERT_NE(h, nullptr);
  const auto low = Tagged(0, 2, 0x11);
  const auto high = Tagged(512, 2, 0x22);  // lands on 0 and 1 in the flash
  ASSERT_NE(WriteDisk(h, 0, 2, low.data(), KESTREL_AREA_DISK), 0);
  ASSERT_NE(WriteDisk(h, 512, 2, high.data(), KESTREL_AREA_DISK), 0);
  std::vector<std::uint8_t> back(2 * 512);
  ASSERT_NE(ReadDisk(h, 0, 2, back.data(), KESTREL_AREA_DISK), 0);
  EXPECT_EQ(back, low) << "the cache answers sectors 0 and 1 as written";
  ASSERT_NE(ReadDisk(h, 512, 2, back.data(), KESTREL_AREA_DISK), 0);
  EXPECT_EQ(back, high);

  // Two more sectors written push 0 and 1 out: the flash behind shows what it kept there.
  const auto other = Tagged(100, 2, 0x33);
  ASSERT_NE(WriteDisk(h, 100, 2, other.data(), KESTREL_AREA_DISK), 0);
  std::vector<std::uint8_t> one(512);
  ASSERT_NE(ReadDisk(h, 1, 1, one.data(), KESTREL_AREA_DISK), 0);
  EXPECT_TRUE(std::equal(one.begin(), one.end(), high.begin() + 512)) << "sector 1 is out of the cache";
  ASSERT_NE(ReadDisk(h, 0, 1, one.data(), KESTREL_AREA_DISK), 0);
  EXPECT_TRUE(std::equal(one.begin(), one.end(), high.begin())) << "sector 0 went out with the write of 100 and 101";
  // Writing a cached sector again keeps one entry of it: 100, 101 and 512, 513 are held.
  ASSERT_NE(WriteDisk(h, 101, 1, other.data() + 512, KESTREL_AREA_DISK), 0);
  ASSERT_NE(ReadDisk(h, 512, 2, back.data(), KESTREL_AREA_DISK), 0);
  EXPECT_EQ(back, high);

  // A new plugging starts with an empty cache.
  std::string error;
  ASSERT_TRUE(Folder().Replug(1, error)) << error;
  CloseAll();
  auto again = OpenAll(nullptr);
  ASSERT_EQ(again.size(), 1u);
  ASSERT_NE(WriteDisk(again[0], 0, 2, low.data(), KESTREL_AREA_DISK), 0);
  ASSERT_NE(ReadDisk(again[0], 512, 2, back.data(), KESTREL_AREA_DISK), 0);
  EXPECT_EQ(back, low) << "512 and 513 read the flash behind, not the cache of the plugging before";
}

TEST_F(SimFolderTest, WriteProtectSwitchFailsEveryWriteAndIsSeenAtOnce) {
  auto h = OpenOne(Small());
  ASSERT_NE(h, nullptr);
  std::vector<std::uint8_t> block(kBlockBytes, 0x33), sector(512, 0x44), iir(1536, 0);
  const std::uint8_t sig[] = {0x55, 0xAA, 0x55, 0xAA};
  std::memcpy(block.data(), sig, 4);
  ASSERT_NE(WriteBlock(h, 1, 1, block.data(), 0), 0);
  ASSERT_NE(ReadIIR(h, iir.data(), 1536, 0), 0);

  std::string error;
  ASSERT_TRUE(Folder().SetWriteProtect(1, true, error)) << error;
  EXPECT_EQ(GetWriteProtectState(h), 1);
  EXPECT_EQ(WriteBlock(h, 2, 1, block.data(), 0), 0);
  EXPECT_EQ(EraseFlash(h, 0, 1, 1), 0);
  EXPECT_EQ(WriteDisk(h, 0, 1, sector.data(), KESTREL_AREA_DISK), 0);
  EXPECT_EQ(WriteDisk(h, 3, 1, sector.data(), KESTREL_AREA_HIDDEN), 0);
  EXPECT_EQ(WriteIIR(h, iir.data(), 1536, 0), 0);
  // Reads still work.
  EXPECT_NE(ReadBlock(h, 1, 1, block.data(), 0), 0);
  EXPECT_NE(ReadDisk(h, 0, 1, sector.data(), KESTREL_AREA_DISK), 0);

  ASSERT_TRUE(Folder().SetWriteProtect(1, false, error)) << error;
  EXPECT_EQ(GetWriteProtectState(h), 0);
  EXPECT_NE(WriteDisk(h, 0, 1, sector.data(), KESTREL_AREA_DISK), 0);

  DiskDescription locked = Small();
  locked.write_protect = true;
  EXPECT_EQ(GetWriteProtectState(OpenOne(locked)), 1);
}

TEST_F(SimFolderTest, DeviceThatStopsAnsweringFailsEveryCallFromThenOn) {
  DiskDescription d = Small();
  // DiskInit itself sends two commands (INQUIRY and the device information).
  d.fail_after = 5;
  auto h = OpenOne(d);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(TestUnitrdy(h), 1);
  EXPECT_EQ(TestUnitrdy(h), 1);
  EXPECT_EQ(TestUnitrdy(h), 1);
  EXPECT_EQ(TestUnitrdy(h), 0);
  std::vector<std::uint8_t> buffer(kBlockBytes);
  std::uint8_t info[KESTREL_DEVICE_INFO_SIZE];
  uint32_t sectors = 0;
  int32_t type = 0, value = 0, status = 0;
  std::uint8_t block[12] = {0xF5, 0x05};
  EXPECT_EQ(GetDeviceInfo(h, info), 0);
  EXPECT_EQ(GetFlasType(h, &type, &value), 0);
  EXPECT_EQ(ReadBlock(h, 0, 1, buffer.data(), 0), 0);
  EXPECT_EQ(ReadLogicCapacoty(h, &sectors, nullptr), 0);
  EXPECT_EQ(KX_DeviceIO(h, block, 12, 8, buffer.data(), 1, &status), 0);
  EXPECT_EQ(status, KESTREL_STATUS_NO_ANSWER);
  EXPECT_EQ(GetFlashNum(h, 0, 0, 0), 0);
  // It stays silent for a new handle as well.
  CloseAll();
  auto again = OpenAll(nullptr);
  EXPECT_TRUE(again.empty());
}

TEST_F(SimFolderTest, ADiskWhoseStateFileIsCutShortActsUnpluggedAndTheOthersGoOn) {
  // Cut inside the header, at its end (no erased bitmap left), one word short of the bitmap.
  const std::uint64_t full = kestrel::sim::StateFileSize(Small().TotalBlocks());
  for (const std::uint64_t cut : {std::uint64_t{0}, std::uint64_t{100},
                                  std::uint64_t{kestrel::sim::kBitmapOffset}, full - 8}) {
    SCOPED_TRACE("state cut to " + std::to_string(cut) + " bytes");
    CloseAll();
    const auto damaged = Plug(Small());
    const auto sound = Plug(Small());
    auto handles = OpenAll(nullptr);
    ASSERT_GE(handles.size(), 2u);
    char name[32] = {};
    DeviceHandle cut_handle = nullptr, sound_handle = nullptr;
    for (DeviceHandle h : handles) {
      ASSERT_NE(KestrelDeviceName(h, name, sizeof name), 0);
      if (name == "sim" + std::to_string(damaged)) cut_handle = h;
      if (name == "sim" + std::to_string(sound)) sound_handle = h;
    }
    ASSERT_NE(cut_handle, nullptr);
    ASSERT_NE(sound_handle, nullptr);
    std::filesystem::resize_file(dir_ / ("disk-" + std::to_string(damaged)) / "state", cut);

    std::vector<std::uint8_t> buffer(kBlockBytes);
    EXPECT_EQ(TestUnitrdy(cut_handle), 0);
    EXPECT_EQ(ReadBlock(cut_handle, 0, 1, buffer.data(), 0), 0);
    EXPECT_EQ(EraseFlash(cut_handle, 0, 1, 1), 0);
    EXPECT_EQ(GetWriteProtectState(cut_handle), KESTREL_STATUS_NO_ANSWER);
    EXPECT_EQ(TestUnitrdy(sound_handle), 1);
    EXPECT_NE(EraseFlash(sound_handle, 0, 1, 1), 0);
    EXPECT_NE(ReadBlock(sound_handle, 0, 1, buffer.data(), 0), 0);

    // A new enumeration no longer opens the damaged disk, and the listing names its damage.
    CloseAll();
    auto again = OpenAll(nullptr);
    std::vector<std::string> names;
    for (DeviceHandle h : again) {
      ASSERT_NE(KestrelDeviceName(h, name, sizeof name), 0);
      names.emplace_back(name);
    }
    EXPECT_EQ(std::count(names.begin(), names.end(), "sim" + std::to_string(damaged)), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), "sim" + std::to_string(sound)), 1);
    bool listed_damaged = false;
    for (const auto& e : Folder().List())
      if (e.number == damaged) listed_damaged = !e.damage.empty();
    EXPECT_TRUE(listed_damaged);
  }
}

TEST_F(SimFolderTest, ControllerThatRefusesTheDescriptorNeverReportsState2) {
  DiskDescription d = Small();
  d.flash_id = std::array<std::uint8_t, 8>{0x98, 0xDA, 0x84, 0xA5, 0, 0, 0, 0};
  d.refuse_descriptor = true;
  auto h = OpenOne(d);
  ASSERT_NE(h, nullptr);
  std::vector<std::uint8_t> record(512, 0), state(1, 0), id(8);
  const std::uint8_t descriptor[13] = {2, 4, 1, 0, 4, 0, 0, 0x80, 0, 4, 5, 0, 0};
  std::memcpy(record.data(), descriptor, 13);
  std::uint8_t write_record[12] = {0xF5, 0x06}, apply[12] = {0xF5, 0x07}, read_state[12] = {0xF5, 0x08},
               read_id[12] = {0xF5, 0x05};
  EXPECT_EQ(KX_DeviceIO(h, write_record, 12, 512, record.data(), 0, nullptr), 0);
  KX_DeviceIO(h, apply, 12, 0, nullptr, 1, nullptr);
  ASSERT_NE(KX_DeviceIO(h, read_state, 12, 1, state.data(), 1, nullptr), 0);
  EXPECT_NE(state[0], 2);
  ASSERT_NE(KX_DeviceIO(h, read_id, 12, 8, id.data(), 1, nullptr), 0);
  EXPECT_EQ(id[0], 0x98);
}

}  // namespace
