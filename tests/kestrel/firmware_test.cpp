// The simulated controller as the station meets it, through the public operations.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kestrel/byte_order.h"
#include "sim_fixture.h"

namespace {

using kestrel::LoadLe32;
using kestrel::StoreLe32;
using kestrel::sim::DiskDescription;
using kestrel_test::SimFolderTest;

constexpr std::uint32_t kSectors = 16;  // block size of the small test disks
constexpr std::uint32_t kBlockBytes = kSectors * 512;

DiskDescription Small(std::uint32_t blocks = 300) {
  DiskDescription d;
  d.blocks = blocks;
  d.block_sectors = kSectors;
  d.zone_blocks = 100;
  return d;
}

std::vector<std::uint8_t> IirBlock(std::uint32_t data_blocks, std::uint32_t cd_blocks = 0,
                                   std::uint32_t lcd_blocks = 0) {
  std::vector<std::uint8_t> b(kBlockBytes, 0);
  const std::uint8_t sig[] = {0x55, 0xAA, 0x55, 0xAA};
  std::memcpy(b.data(), sig, 4);
  StoreLe32(&b[79], lcd_blocks);
  StoreLe32(&b[87], data_blocks);
  StoreLe32(&b[95], cd_blocks);
  for (std::size_t i = 512; i < 1536; ++i) b[i] = static_cast<std::uint8_t>(i);
  b[511] = CheckSum(b.data(), 511);
  return b;
}

std::uint32_t Capacity(DeviceHandle h) {
  std::uint32_t sectors = 0, size = 0;
  EXPECT_NE(ReadLogicCapacoty(h, &sectors, &size), 0);
  EXPECT_EQ(size, 512u);
  return sectors;
}

int32_t Vendor(DeviceHandle h, std::uint8_t op, std::uint8_t sub, std::uint8_t param,
               std::vector<std::uint8_t>& data, int32_t direction, int32_t* status = nullptr) {
  std::uint8_t block[12] = {op, sub, param};
  return KX_DeviceIO(h, block, 12, static_cast<int32_t>(data.size()), data.data(), direction, status);
}

TEST_F(SimFolderTest, DiskInitOpensOnlyTheWholeIdentifier) {
  DiskDescription other;
  other.ident = "QM7140SECRAUTO RuzUD202";  // one blank instead of two
  Plug();
  Plug(other);
  DiskDescription third;
  third.ident = "QM7140SECRAUTO  RuzUD203";
  Plug(third);
  Plug();
  EXPECT_EQ(OpenAll().size(), 2u);
  // Without an identifier, the supported firmware's is meant.
  EXPECT_EQ(OpenAll(nullptr).size(), 2u);
  EXPECT_EQ(OpenAll("QM7140SECRAUTO  RuzUD202X").size(), 0u);
  // Asked for by their own identifier, the others open.
  EXPECT_EQ(OpenAll("QM7140SECRAUTO  RuzUD203").size(), 1u);
  CloseAll();
  // The disk no call asked for by its identifier never got a command.
  std::string error;
  auto second = Folder().Open(2, error);
  ASSERT_NE(second, nullptr) << error;
  EXPECT_EQ(second->State().Commands().load(), 0u);

  std::array<DeviceHandle, 2> two{};
  int32_t count = 0;
  ASSERT_NE(DiskInit(two.data(), 2, &count, nullptr), 0);
  EXPECT_EQ(count, 2);
  DiskExit(two.data(), count);
  ASSERT_NE(DiskInit(two.data(), 1, &count, nullptr), 0);
  EXPECT_EQ(count, 1);  // the capacity bounds the handles
  char name[16] = {};
  ASSERT_NE(KestrelDeviceName(two[0], name, sizeof name), 0);
  EXPECT_STREQ(name, "sim1");
  EXPECT_EQ(KestrelDeviceName(two[0], name, 4), 0);  // too small for "sim1" and its NUL
  DiskExit(two.data(), count);
  EXPECT_EQ(two[0], nullptr);
}

TEST_F(SimFolderTest, DeviceInformationGivesTheGeometry) {
  DiskDescription d;
  d.chips = 2;
  d.blocks = 2048;
  d.block_sectors = 64;
  d.flash_type = 3;
  auto h = OpenOne(d);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(GetFlashNum(h, 0, 0, 0), 2);
  std::uint8_t info[KESTREL_DEVICE_INFO_SIZE] = {};
  ASSERT_NE(GetDeviceInfo(h, info), 0);
  EXPECT_EQ(LoadLe32(info + KESTREL_INFO_FLASH_COUNT), 2u);
  EXPECT_EQ(LoadLe32(info + KESTREL_INFO_BLOCKS_PER_CHIP), 2048u);
  EXPECT_EQ(LoadLe32(info + KESTREL_INFO_BLOCK_SECTORS), 64u);
  int32_t type = -1, tolerance = 4;
  ASSERT_NE(GetFlasType(h, &type, &tolerance), 0);
  EXPECT_EQ(type, 3);
  EXPECT_EQ(tolerance, 4);  // the simulated flash leaves the tolerance as it was
  EXPECT_EQ(TestUnitrdy(h), 1);
  EXPECT_EQ(GetWriteProtectState(h), 0);
}

TEST_F(SimFolderTest, ProgrammingOnlyClearsBitsAndEraseSetsFF) {
  auto h = OpenOne(Small());
  ASSERT_NE(h, nullptr);
  std::vector<std::uint8_t> a(kBlockBytes, 0xF0), b(kBlockBytes, 0x3C), back(kBlockBytes);
  ASSERT_NE(ReadBlock(h, 7, 1, back.data(), 0), 0);
  EXPECT_EQ(back, std::vector<std::uint8_t>(kBlockBytes, 0xFF));  // a new disk is erased
  ASSERT_NE(WriteBlock(h, 7, 1, a.data(), 0), 0);
  ASSERT_NE(WriteBlock(h, 7, 1, b.data(), 0), 0);
  ASSERT_NE(ReadBlock(h, 7, 1, back.data(), 0), 0);
  EXPECT_EQ(back, std::vector<std::uint8_t>(kBlockBytes, 0x30));
  EXPECT_EQ(WriteBlockCheck(h, 7, 1, a.data(), 0), 0);  // 0x30 cannot become 0xF0
  ASSERT_NE(EraseFlash(h, 0, 7, 1), 0);
  ASSERT_NE(ReadBlock(h, 7, 1, back.data(), 0), 0);
  EXPECT_EQ(back, std::vector<std::uint8_t>(kBlockBytes, 0xFF));
  EXPECT_NE(WriteBlockCheck(h, 7, 1, a.data(), 0), 0);
  // Several blocks in one call; a range past the chip is refused.
  std::vector<std::uint8_t> two(2 * kBlockBytes, 0x11);
  EXPECT_NE(WriteBlock(h, 298, 2, two.data(), 0), 0);
  EXPECT_EQ(ReadBlock(h, 299, 2, two.data(), 0), 0);
  EXPECT_EQ(ReadBlock(h, 0, 1, back.data(), 1), 0);  // no chip 1
}

TEST_F(SimFolderTest, IirBlockIsTheLowestSignedBlockOfTheFirst256) {
  auto h = OpenOne(Small());
  ASSERT_NE(h, nullptr);
  std::vector<std::uint8_t> iir(1536);
  EXPECT_EQ(ReadIIR(h, iir.data(), 1536, 0), 0);  // none yet
  // A signed block beyond the search range does not count.
  ASSERT_NE(WriteBlock(h, 256, 1, IirBlock(50).data(), 0), 0);
  EXPECT_EQ(ReadIIR(h, iir.data(), 1536, 0), 0);
  ASSERT_NE(WriteBlock(h, 20, 1, IirBlock(60).data(), 0), 0);
  ASSERT_NE(WriteBlock(h, 9, 1, IirBlock(70).data(), 0), 0);
  ASSERT_NE(ReadIIR(h, iir.data(), 1536, 0), 0);
  EXPECT_EQ(LoadLe32(&iir[87]), 70u);
  EXPECT_EQ(iir[600], static_cast<std::uint8_t>(600));

  // Hidden sector 0 presents the first 512 bytes of the IIR block; other sectors are the
  // hidden area's own.
  std::vector<std::uint8_t> hidden(3 * 512);
  ASSERT_NE(ReadDisk(h, 0, 3, hidden.data(), KESTREL_AREA_HIDDEN), 0);
  EXPECT_TRUE(std::equal(hidden.begin(), hidden.begin() + 512, IirBlock(70).begin()));
  std::vector<std::uint8_t> zone(512, 0x5A);
  ASSERT_NE(WriteDisk(h, 3, 1, zone.data(), KESTREL_AREA_HIDDEN), 0);
  std::vector<std::uint8_t> back(512);
  ASSERT_NE(ReadDisk(h, 3, 1, back.data(), KESTREL_AREA_HIDDEN), 0);
  EXPECT_EQ(back, zone);

  // WriteIIR rewrites the IIR block in place; erasing it lets the next one take over.
  iir[87] = 80;
  ASSERT_NE(WriteIIR(h, iir.data(), 1536, 0), 0);
  std::vector<std::uint8_t> block(kBlockBytes);
  ASSERT_NE(ReadBlock(h, 9, 1, block.data(), 0), 0);
  EXPECT_EQ(LoadLe32(&block[87]), 80u);
  ASSERT_NE(EraseFlash(h, 0, 9, 1), 0);
  ASSERT_NE(ReadIIR(h, iir.data(), 1536, 0), 0);
  EXPECT_EQ(LoadLe32(&iir[87]), 60u);
  EXPECT_EQ(ReadIIR(h, iir.data(), 1535, 0), 0);
}

TEST_F(SimFolderTest, CapacityFollowsTheIirTableAndTheMode) {
  DiskDescription d = Small();
  d.bad = {{0, 100}, {0, 101}};
  d.erase_fail = {{0, 101}, {0, 150}};
  auto h = OpenOne(d);
  ASSERT_NE(h, nullptr);
  // Before any IIR block: the usable blocks (300 less 3 distinct marked blocks).
  EXPECT_EQ(Capacity(h), 297 * kSectors);
  std::vector<std::uint8_t> stats(8);
  ASSERT_NE(Vendor(h, 0xF5, 0x04, 0, stats, 1), 0);
  EXPECT_EQ(LoadLe32(&stats[0]), 100u);
  EXPECT_EQ(LoadLe32(&stats[4]), 297u);

  ASSERT_NE(WriteBlock(h, 2, 1, IirBlock(200, 10, 5).data(), 0), 0);
  struct Case {
    std::uint8_t mode;
    std::uint32_t sectors;
  };
  for (const Case& c : {Case{3, 200 * kSectors}, Case{5, 10 * kSectors}, Case{1, 5 * kSectors},
                        Case{254, 200 * kSectors}}) {
    std::vector<std::uint8_t> none, mode(1);
    ASSERT_NE(Vendor(h, 0xE0, 0x01, c.mode, none, 1), 0);
    ASSERT_NE(Vendor(h, 0xE0, 0x02, 0, mode, 1), 0);
    EXPECT_EQ(mode[0], c.mode);
    EXPECT_EQ(Capacity(h), c.sectors) << "mode " << int(c.mode);
  }
  std::vector<std::uint8_t> none;
  EXPECT_EQ(Vendor(h, 0xE0, 0x01, 4, none, 1), 0);  // no such mode

  // The same sector numbers address different areas in modes 3 and 5.
  std::vector<std::uint8_t> disk(512, 0xD1), cd(512, 0xCD), back(512);
  ASSERT_NE(Vendor(h, 0xE0, 0x01, 3, none, 1), 0);
  ASSERT_NE(WriteDisk(h, 4, 1, disk.data(), KESTREL_AREA_DISK), 0);
  EXPECT_EQ(WriteDisk(h, 200 * kSectors, 1, disk.data(), KESTREL_AREA_DISK), 0);  // past the end
  ASSERT_NE(Vendor(h, 0xE0, 0x01, 5, none, 1), 0);
  ASSERT_NE(WriteDisk(h, 4, 1, cd.data(), KESTREL_AREA_DISK), 0);
  EXPECT_EQ(WriteDisk(h, 10 * kSectors, 1, cd.data(), KESTREL_AREA_DISK), 0);
  ASSERT_NE(Vendor(h, 0xE0, 0x01, 3, none, 1), 0);
  ASSERT_NE(ReadDisk(h, 4, 1, back.data(), KESTREL_AREA_DISK), 0);
  EXPECT_EQ(back, disk);
  ASSERT_NE(Vendor(h, 0xE0, 0x01, 5, none, 1), 0);
  ASSERT_NE(ReadDisk(h, 4, 1, back.data(), KESTREL_AREA_DISK), 0);
  EXPECT_EQ(back, cd);
}

TEST_F(SimFolderTest, DescriptorExchangeTeachesTheControllerItsFlash) {
  DiskDescription d = Small();
  d.flash_id = std::array<std::uint8_t, 8>{0xEC, 0xD5, 0x55, 0x25, 0xEC, 0xD5, 0x55, 0x25};
  auto h = OpenOne(d);
  ASSERT_NE(h, nullptr);
  std::vector<std::uint8_t> id(8), state(1), none, record(512, 0);
  int32_t status = -5;
  ASSERT_NE(Vendor(h, 0xF5, 0x05, 0, id, 1, &status), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(id, std::vector<std::uint8_t>(d.flash_id->begin(), d.flash_id->end()));
  ASSERT_NE(Vendor(h, 0xF5, 0x08, 0, state, 1), 0);
  EXPECT_EQ(state[0], 0);
  // An empty record is refused; a descriptor is taken but counts only after F5 07.
  EXPECT_EQ(Vendor(h, 0xF5, 0x06, 0, record, 0, &status), 0);
  EXPECT_EQ(status, 2);
  const std::uint8_t descriptor[13] = {1, 4, 2, 0, 0x20, 0, 0, 0x80, 0, 4, 5, 0, 0};
  std::memcpy(record.data(), descriptor, 13);
  ASSERT_NE(Vendor(h, 0xF5, 0x06, 0, record, 0), 0);
  ASSERT_NE(Vendor(h, 0xF5, 0x08, 0, state, 1), 0);
  EXPECT_NE(state[0], 2);
  std::uint8_t allow[12] = {0x1E};
  EXPECT_NE(KX_DeviceIO(h, allow, 12, 0, nullptr, 1, nullptr), 0);
  ASSERT_NE(Vendor(h, 0xF5, 0x07, 0, none, 1), 0);
  ASSERT_NE(Vendor(h, 0xF5, 0x08, 0, state, 1), 0);
  EXPECT_EQ(state[0], 2);
  ASSERT_NE(Vendor(h, 0xF5, 0x05, 0, id, 1), 0);
  EXPECT_EQ(id, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));

  // A controller that already knows its flash answers the configured reply at once.
  auto known = OpenOne(Small());
  ASSERT_NE(Vendor(known, 0xF5, 0x05, 0, id, 1), 0);
  EXPECT_EQ(id, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  ASSERT_NE(Vendor(known, 0xF5, 0x08, 0, state, 1), 0);
  EXPECT_EQ(state[0], 2);
}

TEST_F(SimFolderTest, StationBlocksAreCheckedBeforeAnythingMoves) {
  auto h = OpenOne(Small());
  ASSERT_NE(h, nullptr);
  std::vector<std::uint8_t> none, small(4, 0xEE), big(16, 0xEE), record(1024, 1);
  int32_t status = -5;
  // Unknown vendor blocks, known operation codes with an unknown sub-command, and stray bytes.
  for (auto [op, sub, param] : {std::array<std::uint8_t, 3>{0xF5, 0x09, 0}, {0xE9, 0x01, 0},
                                {0xF7, 0x01, 0}, {0xE0, 0x03, 0}, {0xF5, 0x04, 1}}) {
    std::vector<std::uint8_t> eight(8);
    EXPECT_EQ(Vendor(h, op, sub, param, eight, 1, &status), 0) << std::hex << int(op) << int(sub);
    EXPECT_EQ(status, 2);
  }
  // A transfer longer than the caller's buffer is refused and leaves the buffer alone.
  EXPECT_EQ(Vendor(h, 0xF5, 0x05, 0, small, 1, &status), 0);
  EXPECT_EQ(small, std::vector<std::uint8_t>(4, 0xEE));
  // A longer buffer takes the 8 bytes; a record of the wrong length or direction is refused.
  EXPECT_NE(Vendor(h, 0xF5, 0x05, 0, big, 1), 0);
  EXPECT_EQ(big[8], 0xEE);
  EXPECT_EQ(Vendor(h, 0xF5, 0x06, 0, record, 0), 0);
  record.resize(512);
  EXPECT_EQ(Vendor(h, 0xF5, 0x06, 0, record, 1), 0);
  EXPECT_NE(Vendor(h, 0xE9, 0x02, 0, none, 1), 0);
  // Block length outside 1..16 and a bad direction are refused by the library.
  std::uint8_t tur[12] = {};
  EXPECT_NE(KX_DeviceIO(h, tur, 12, 0, nullptr, 1, nullptr), 0);
  EXPECT_EQ(KX_DeviceIO(h, tur, 17, 0, nullptr, 1, nullptr), 0);
  EXPECT_EQ(KX_DeviceIO(h, tur, 12, 0, nullptr, 2, nullptr), 0);
}

TEST_F(SimFolderTest, RequestSenseReportsTheLastFailureOnce) {
  auto h = OpenOne(Small());
  ASSERT_NE(h, nullptr);
  auto sense = [&] {
    std::vector<std::uint8_t> data(18, 0xEE);
    EXPECT_NE(Vendor(h, 0x03, 0, 0, data, 1), 0);  // allocation length (byte 4) 0
    return data;
  };
  std::vector<std::uint8_t> eight(8), none;
  // An allocation length of 0 asks for nothing: the sense stays for the next request.
  EXPECT_EQ(Vendor(h, 0xF7, 0x01, 0, eight, 1), 0);
  EXPECT_EQ(sense()[0], 0xEE);
  std::uint8_t block[12] = {0x03, 0, 0, 0, 18};
  std::vector<std::uint8_t> data(18, 0xEE);
  ASSERT_NE(KX_DeviceIO(h, block, 12, 18, data.data(), 1, nullptr), 0);
  EXPECT_EQ(data[0], 0x70);
  EXPECT_EQ(data[2], 0x05);   // ILLEGAL REQUEST
  EXPECT_EQ(data[7], 10);
  EXPECT_EQ(data[12], 0x20);  // invalid operation code
  // Reported once: the next request finds no sense, and a good command clears it as well.
  ASSERT_NE(KX_DeviceIO(h, block, 12, 18, data.data(), 1, nullptr), 0);
  EXPECT_EQ(data[2], 0x00);
  EXPECT_EQ(data[12], 0x00);
  EXPECT_EQ(Vendor(h, 0xE0, 0x01, 9, none, 1), 0);  // an unknown mode: invalid field
  EXPECT_NE(Vendor(h, 0xE9, 0x02, 0, none, 1), 0);
  ASSERT_NE(KX_DeviceIO(h, block, 12, 18, data.data(), 1, nullptr), 0);
  EXPECT_EQ(data[2], 0x00);
  EXPECT_EQ(Vendor(h, 0xE0, 0x01, 9, none, 1), 0);
  ASSERT_NE(KX_DeviceIO(h, block, 12, 18, data.data(), 1, nullptr), 0);
  EXPECT_EQ(data[2], 0x05);
  EXPECT_EQ(data[12], 0x24);  // invalid field in the block
}

}  // namespace
