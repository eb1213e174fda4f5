// The Bulk-Only Transport wrappers and the device's answer to each combination of the host's
// expectation and the command's own data phase.
#include <gtest/gtest.h>

#include <vector>

#include "kestrel/byte_order.h"
#include "kestrel/usb/bulk_only.h"
#include "kestrel/usb/function_fs.h"
#include "kestrel/usb/wrapper.h"

namespace {

using namespace kestrel;
using namespace kestrel::usb;

using kestrel_usb_test::Wrapper;

TEST(BulkOnly, CommandWrapperIsTakenOnlyWhenValidAndMeaningful) {
  CommandWrapper w;
  // A command that asks for 36 bytes, with the direction bit 0x80 set for data to the host. The
  // bad wrappers below are mostly copies of it with a single change.
  auto good = Wrapper(0xA1B2C3D4, 36, 0x80, {0x12, 0, 0, 0, 36, 0});
  ASSERT_TRUE(ParseCommandWrapper(good, w));
  EXPECT_EQ(w.tag, 0xA1B2C3D4u);
  EXPECT_EQ(w.length, 36u);
  EXPECT_TRUE(w.to_host);
  EXPECT_EQ(w.block.length, 6);
  EXPECT_EQ(w.block.bytes[0], 0x12);
  EXPECT_EQ(w.block.bytes[4], 36);
  EXPECT_EQ(w.block.bytes[6], 0);  // nothing past the block's length

  struct Bad { const char* what; std::vector<std::uint8_t> bytes; };
  auto signature = good;
  // Byte 3 is the last of the signature 55 53 42 43, so only that one byte is wrong.
  signature[3] = 0x44;
  auto lun = Wrapper(1, 0, 0, {0}, 1);
  auto empty_block = Wrapper(1, 0, 0, {});
  auto long_block = good;
  // Byte 14 holds the length of the command block, valid from 1 to 16. The wrapper keeps its 31
  // bytes, so the length field alone must cause the refusal.
  long_block[14] = 17;
  auto longer = good;
  longer.push_back(0);
  const std::vector<Bad> bad = {
      {"signature", signature}, {"second LUN", lun}, {"no block", empty_block},
      {"block over 16 bytes", long_block}, {"32 bytes", longer},
      {"30 bytes", std::vector<std::uint8_t>(good.begin(), good.end() - 1)}};
  for (const auto& b : bad) EXPECT_FALSE(ParseCommandWrapper(b.bytes, w)) << b.what;
}

TEST(BulkOnly, StatusWrapperCarriesTagResidueAndStatus) {
  const auto csw = EncodeStatusWrapper(0x01020304, 0x200, kCswFailed);
  // All fields are little-endian: the signature, the tag 0x01020304 as 4 3 2 1, the residue 0x200
  // as 0 2 0 0, and one status byte, 13 bytes in all.
  EXPECT_EQ(csw, (std::array<std::uint8_t, kCswSize>{0x55, 0x53, 0x42, 0x53, 4, 3, 2, 1, 0, 2, 0, 0, 1}));
}

// The thirteen cases of Bulk-Only Transport: host expects none, in or out (Hn, Hi, Ho),
// with a length; the device's command moves none, in or out (Dn, Di, Do).
TEST(BulkOnly, EachCaseOfExpectationAndIntentHasItsAnswer) {
  constexpr auto kN = DataDirection::kNone, kI = DataDirection::kToHost, kO = DataDirection::kToDevice;
  // The fields up to device_length are the input, and the rest is the plan expected for it.
  struct Case {
    int number;
    std::uint32_t host_length;
    bool host_in;
    DataDirection device;
    std::uint32_t device_length;
    bool execute, phase_error, stall_in, stall_out;
    std::uint32_t receive, give;
  };
  // A command is carried out only if its data fit into what the host expects, in the same
  // direction, or if it has none. In case 7 the command has 8 bytes for a host that wants 4, so
  // nothing moves. In case 11 all 1024 bytes are received although the command uses 512. Cases 4
  // and 5 fall short of the host's length, yet the plan sets no stall for them.
  const std::vector<Case> cases = {
      {1, 0, false, kN, 0, true, false, false, false, 0, 0},
      {2, 0, false, kI, 8, false, true, false, false, 0, 0},
      {3, 0, false, kO, 8, false, true, false, false, 0, 0},
      {4, 64, true, kN, 0, true, false, false, false, 0, 0},
      {5, 192, true, kI, 4, true, false, false, false, 0, 4},
      {6, 36, true, kI, 36, true, false, false, false, 0, 36},
      {7, 4, true, kI, 8, false, true, true, false, 0, 0},
      {8, 512, true, kO, 512, false, true, true, false, 0, 0},
      {9, 512, false, kN, 0, true, false, false, true, 0, 0},
      {10, 8, false, kI, 8, false, true, false, true, 0, 0},
      {11, 1024, false, kO, 512, true, false, false, false, 1024, 0},
      {12, 512, false, kO, 512, true, false, false, false, 512, 0},
      {13, 256, false, kO, 512, false, true, false, true, 0, 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE("case " + std::to_string(k.number));
    CommandWrapper w;
    w.length = k.host_length;
    w.to_host = k.host_in;
    DecodedCommand c;
    // The operation is the same in every case, even where data go to the device, so the plan has
    // to follow from direction and lengths alone.
    c.op = Operation::kRead;
    c.direction = k.device;
    c.data_length = k.device_length;
    const BulkPlan p = PlanCommand(w, c);
    EXPECT_EQ(p.execute, k.execute);
    EXPECT_EQ(p.phase_error, k.phase_error);
    EXPECT_EQ(p.stall_in, k.stall_in);
    EXPECT_EQ(p.stall_out, k.stall_out);
    EXPECT_EQ(p.receive, k.receive);
    EXPECT_EQ(p.give, k.give);
  }
  CommandWrapper w;
  w.length = 192;
  // The residue is what the host expected less what was moved: 192 - 4 = 188.
  EXPECT_EQ(Residue(w, 4), 188u);
  EXPECT_EQ(Residue(w, 192), 0u);
}

TEST(BulkOnly, DescriptorsAreFunctionFsVersionTwoForBothSpeeds) {
  const auto d = MassStorageDescriptors();
  // A header of 20 bytes, then for each speed an interface descriptor of 9 bytes and two endpoint
  // descriptors of 7. The total of 66 must hold before the fixed offsets below are read.
  ASSERT_EQ(d.size(), 20u + 2 * (9 + 7 + 7));
  EXPECT_EQ(LoadLe32(&d[0]), 3u);  // FUNCTIONFS_DESCRIPTORS_MAGIC_V2
  EXPECT_EQ(LoadLe32(&d[4]), d.size());
  EXPECT_EQ(LoadLe32(&d[8]), 3u);  // full and high speed
  for (std::size_t speed = 0; speed < 2; ++speed) {
    // One speed takes 23 bytes, so full speed starts at byte 20 and high speed at byte 43.
    const std::uint8_t* intf = &d[20 + speed * 23];
    EXPECT_EQ(intf[1], 4);  // interface
    EXPECT_EQ(intf[4], 2);  // two endpoints
    EXPECT_EQ(intf[5], kClassMassStorage);
    EXPECT_EQ(intf[6], kSubclassScsi);
    EXPECT_EQ(intf[7], kProtocolBulkOnly);
    const std::uint8_t* in = intf + 9;
    const std::uint8_t* out = in + 7;
    // Bit 7 of an endpoint address marks the direction to the host: 0x81 is endpoint 1 in, 0x02 is
    // endpoint 2 out.
    EXPECT_EQ(in[2], 0x81);
    EXPECT_EQ(out[2], 0x02);
    EXPECT_EQ(in[3], 2);  // bulk
    // Bytes 4 and 5 hold the largest packet size, which for bulk endpoints is 512 at high speed.
    EXPECT_EQ(LoadLe16(&in[4]), speed == 0 ? 64 : 512);
    EXPECT_EQ(LoadLe16(&out[4]), speed == 0 ? 64 : 512);
  }
  const auto s = InterfaceStrings("disk-3");
  EXPECT_EQ(LoadLe32(&s[0]), 2u);  // FUNCTIONFS_STRINGS_MAGIC
  EXPECT_EQ(LoadLe32(&s[4]), s.size());
  // The text follows a header of 16 bytes and a language code of 2, and must end in a zero byte
  // for this conversion to stop there.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&s[18])), "disk-3");
}

}  // namespace
