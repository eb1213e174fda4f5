// The blocks the library's operations put on the wire, as the simulated controller receives
// them, against a table.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "sim_fixture.h"

namespace {

using kestrel_test::SimFolderTest;

// One row of the table. The call must return nonzero on success, since the loop stops at a zero.
struct Sent {
  const char* operation;
  std::function<int32_t(DeviceHandle)> call;
  std::vector<std::uint8_t> block;  // the last block the call sends
};

TEST_F(SimFolderTest, EveryOperationSendsItsTabledBlock) {
  kestrel::sim::DiskDescription d;
  // 300 blocks, so that block 0x102 (258) exists and its number needs two bytes, which shows their
  // order on the wire.
  d.blocks = 300;
  d.block_sectors = 16;
  d.zone_blocks = 300;
  auto h = OpenOne(d);
  ASSERT_NE(h, nullptr);
  std::string error;
  // A second way to the same disk, beside the handle: the calls go through the library, and this
  // object tells which command arrived last.
  auto controller = Folder().Open(1, error);
  ASSERT_NE(controller, nullptr) << error;

  // Static, because the table's lambdas capture nothing and can only reach variables that need no
  // capture. The 8192 bytes are one block of 16 sectors.
  static std::vector<std::uint8_t> block(8192, 0x55), iir(1536, 0), sectors(300 * 512, 0);
  std::fill(block.begin(), block.begin() + 4, 0);
  block[0] = 0x55, block[1] = 0xAA, block[2] = 0x55, block[3] = 0xAA;  // an IIR block
  static std::uint8_t info[KESTREL_DEVICE_INFO_SIZE];
  static std::uint32_t capacity = 0, size = 0;
  static int32_t type = 0, value = 0;
  using V = std::vector<std::uint8_t>;
  // Byte order differs by command group: those starting with 0xF6 carry the address low byte
  // first, so 0x102 is sent as 02 01, while 0x28 and 0x2A carry it high byte first.
  // GetWriteProtectState gets 1 added because its answer for an unprotected disk is 0. In the last
  // row the second part starts at 1000 + 256 = 1256 = 0x04E8.
  const std::vector<Sent> table = {
      {"TestUnitrdy", [](DeviceHandle h) { return TestUnitrdy(h); }, V{0x00, 0, 0, 0, 0, 0}},
      {"GetWriteProtectState", [](DeviceHandle h) { return 1 + GetWriteProtectState(h); },
       V{0x1A, 0, 0x3F, 0, 4, 0}},
      {"ReadLogicCapacoty", [](DeviceHandle h) { return ReadLogicCapacoty(h, &capacity, &size); },
       V{0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"GetFlashNum", [](DeviceHandle h) { return GetFlashNum(h, 0, 0, 0); },
       V{0xF6, 0x0A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"GetDeviceInfo", [](DeviceHandle h) { return GetDeviceInfo(h, info); },
       V{0xF6, 0x08, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"GetFlasType", [](DeviceHandle h) { return GetFlasType(h, &type, &value); },
       V{0xF6, 0x09, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"EraseFlash", [](DeviceHandle h) { return EraseFlash(h, 0, 0x102, 1); },
       V{0xF6, 0x03, 0, 0x02, 0x01, 0, 0, 1, 0, 0, 0, 0}},
      {"WriteBlock", [](DeviceHandle h) { return WriteBlock(h, 7, 1, block.data(), 0); },
       V{0xF6, 0x02, 0, 7, 0, 0, 0, 1, 0, 0, 0, 0}},
      {"ReadBlock", [](DeviceHandle h) { return ReadBlock(h, 7, 1, block.data(), 0); },
       V{0xF6, 0x01, 0, 7, 0, 0, 0, 1, 0, 0, 0, 0}},
      {"WriteBlockCheck (reads back last)",
       [](DeviceHandle h) { return WriteBlockCheck(h, 8, 1, block.data(), 0); },
       V{0xF6, 0x01, 0, 8, 0, 0, 0, 1, 0, 0, 0, 0}},
      {"ReadIIR", [](DeviceHandle h) { return ReadIIR(h, iir.data(), 1536, 0); },
       V{0xF6, 0x06, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"WriteIIR", [](DeviceHandle h) { return WriteIIR(h, iir.data(), 1536, 0); },
       V{0xF6, 0x07, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"ReadDisk hidden", [](DeviceHandle h) { return ReadDisk(h, 3, 1, sectors.data(), 0); },
       V{0xF6, 0x04, 0, 3, 0, 0, 0, 1, 0, 0, 0, 0}},
      {"WriteDisk hidden", [](DeviceHandle h) { return WriteDisk(h, 0x10, 2, sectors.data(), 0); },
       V{0xF6, 0x05, 0, 0x10, 0, 0, 0, 2, 0, 0, 0, 0}},
      {"ReadDisk disk", [](DeviceHandle h) { return ReadDisk(h, 0x0102, 8, sectors.data(), 0xFF); },
       V{0x28, 0, 0, 0, 0x01, 0x02, 0, 0, 8, 0}},
      // 300 sectors travel as 256 and then 44.
      {"WriteDisk disk", [](DeviceHandle h) { return WriteDisk(h, 1000, 300, sectors.data(), 0xFF); },
       V{0x2A, 0, 0, 0, 0x04, 0xE8, 0, 0, 44, 0}},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.operation);
    // Stops at the first failed call, because the last command might then still be that of an
    // earlier row.
    ASSERT_NE(row.call(h), 0);
    const kestrel::CommandBlock last = controller->LastCommand();
    // Only the first `length` bytes are compared, so the row also fixes the length of the command:
    // 6, 10 or 12 bytes.
    EXPECT_EQ(V(last.bytes.begin(), last.bytes.begin() + last.length), row.block);
  }
}

}  // namespace
