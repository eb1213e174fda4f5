// The command block of every operation, against the bytes it must be.
#include <gtest/gtest.h>

#include <vector>

#include "kestrel/command_codec.h"

namespace {

using namespace kestrel;

// Holds the command codec to fixed bytes in both directions. A table pairs each block, built by an
// encoder or from raw bytes, with the bytes it must contain and the operation, direction and data
// length that decoding must report. Bytes and Raw convert between vectors and CommandBlock, so the
// tests never compare unused space behind a block. Further tests feed in blocks that must be
// refused and take the inquiry, capacity and mode sense replies from encoder to decoder. The
// constant below goes to DecodeCommand as the size of a flash block, which the raw operations'
// data lengths are multiplied by.
constexpr std::uint32_t kBlockBytes = 128 * 1024;

struct BlockCase {
  const char* what;
  CommandBlock block;
  std::vector<std::uint8_t> bytes;  // the whole block, its length included
  Operation op;
  DataDirection direction;
  // The decoder derives this from the block alone: READ(10) with count 0x0102 gives 258 * 512 =
  // 132096 bytes, program raw with count 2 gives 262144. Rows with direction kNone expect 0.
  std::uint64_t data_length;
};

// Copies just the first b.length bytes, so comparing the result with a vector checks the length as
// well as the contents.
std::vector<std::uint8_t> Bytes(const CommandBlock& b) {
  return {b.bytes.begin(), b.bytes.begin() + b.length};
}

// A refused length is reported as a test failure, but the block is still returned, so the caller's
// own checks run on it too.
CommandBlock Raw(std::vector<std::uint8_t> bytes) {
  CommandBlock b;
  EXPECT_TRUE(MakeCommandBlock(bytes, b));
  return b;
}

using V = std::vector<std::uint8_t>;
constexpr auto kNone = DataDirection::kNone;
constexpr auto kIn = DataDirection::kToHost;
constexpr auto kOut = DataDirection::kToDevice;

const std::vector<BlockCase>& Cases() {
  // Byte order differs by family. READ(10) and WRITE(10) carry address and count high byte first,
  // so 0x01020304 appears as 1, 2, 3, 4. The 0xF6 blocks put the address low byte first in bytes 3
  // to 6: 300 is 0x012C and appears as 0x2C, 1, 0, 0. Byte 2 is the chip for raw operations and 0
  // for the hidden area; byte 7 is the count. The table is built on the first call, inside a
  // running test, so a failure in Raw is reported there.
  static const std::vector<BlockCase> cases = {
      {"TEST UNIT READY", EncodeTestUnitReady(), V{0, 0, 0, 0, 0, 0}, Operation::kTestUnitReady, kNone, 0},
      {"REQUEST SENSE", EncodeRequestSense(), V{0x03, 0, 0, 0, 18, 0}, Operation::kRequestSense, kIn, 18},
      {"INQUIRY", EncodeInquiry(), V{0x12, 0, 0, 0, 36, 0}, Operation::kInquiry, kIn, 36},
      {"READ CAPACITY", EncodeReadCapacity(), V{0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, Operation::kReadCapacity, kIn, 8},
      {"READ(10)", EncodeRead(0x01020304, 0x0102), V{0x28, 0, 1, 2, 3, 4, 0, 1, 2, 0}, Operation::kRead, kIn, 0x102 * 512},
      {"WRITE(10)", EncodeWrite(7, 128), V{0x2A, 0, 0, 0, 0, 7, 0, 0, 128, 0}, Operation::kWrite, kOut, 128 * 512},
      {"MODE SENSE", EncodeModeSense(), V{0x1A, 0, 0x3F, 0, 4, 0}, Operation::kModeSense, kIn, 4},
      {"ALLOW REMOVAL", EncodeAllowRemoval(), V{0x1E, 0, 0, 0, 0, 0}, Operation::kAllowRemoval, kNone, 0},
      {"read raw", EncodeRaw(kSubReadRaw, 1, 0x0A0B0C0D, 1), V{0xF6, 1, 1, 0x0D, 0x0C, 0x0B, 0x0A, 1, 0, 0, 0, 0}, Operation::kReadRaw, kIn, kBlockBytes},
      {"program raw", EncodeRaw(kSubProgramRaw, 0, 300, 2), V{0xF6, 2, 0, 0x2C, 1, 0, 0, 2, 0, 0, 0, 0}, Operation::kProgramRaw, kOut, 2 * kBlockBytes},
      {"erase raw", EncodeRaw(kSubEraseRaw, 3, 5, 1), V{0xF6, 3, 3, 5, 0, 0, 0, 1, 0, 0, 0, 0}, Operation::kEraseRaw, kNone, 0},
      {"read hidden", EncodeHidden(kSubReadHidden, 3, 1), V{0xF6, 4, 0, 3, 0, 0, 0, 1, 0, 0, 0, 0}, Operation::kReadHidden, kIn, 512},
      {"write hidden", EncodeHidden(kSubWriteHidden, 0x100, 2), V{0xF6, 5, 0, 0, 1, 0, 0, 2, 0, 0, 0, 0}, Operation::kWriteHidden, kOut, 1024},
      {"read IIR", EncodeVendor(kOpLibrary, kSubReadIir), V{0xF6, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, Operation::kReadIir, kIn, 1536},
      {"write IIR", EncodeVendor(kOpLibrary, kSubWriteIir), V{0xF6, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, Operation::kWriteIir, kOut, 1536},
      {"device info", EncodeVendor(kOpLibrary, kSubDeviceInfo), V{0xF6, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, Operation::kDeviceInfo, kIn, 232},
      {"flash type", EncodeVendor(kOpLibrary, kSubFlashType), V{0xF6, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, Operation::kFlashType, kIn, 8},
      {"flash count", EncodeVendor(kOpLibrary, kSubFlashCount), V{0xF6, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, Operation::kFlashCount, kIn, 4},
      // The station's own blocks, as it sends them through KX_DeviceIO.
      {"E9 02", Raw(V{0xE9, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), V{0xE9, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, Operation::kFactoryReload, kNone, 0},
      {"E0 01 5", Raw(V{0xE0, 1, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0}), V{0xE0, 1, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0}, Operation::kSetMode, kNone, 0},
      {"E0 02", Raw(V{0xE0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), V{0xE0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, Operation::kGetMode, kIn, 1},
      {"F5 04", Raw(V{0xF5, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), V{0xF5, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, Operation::kBlockStats, kIn, 8},
      {"F5 05", Raw(V{0xF5, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), V{0xF5, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, Operation::kFlashId, kIn, 8},
      {"F5 06", Raw(V{0xF5, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), V{0xF5, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, Operation::kFlashRecord, kOut, 512},
      {"F5 07", Raw(V{0xF5, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), V{0xF5, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, Operation::kFlashApply, kNone, 0},
      {"F5 08", Raw(V{0xF5, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), V{0xF5, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, Operation::kFlashState, kIn, 1},
      {"1E as 12 bytes", Raw(V{0x1E, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), V{0x1E, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, Operation::kAllowRemoval, kNone, 0},
  };
  return cases;
}

TEST(CommandBlocks, EveryOperationEncodesAndDecodesAsTabled) {
  for (const auto& c : Cases()) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Bytes(c.block), c.bytes);
    const DecodedCommand d = DecodeCommand(c.block, kBlockBytes);
    EXPECT_EQ(d.op, c.op);
    // Recognising the operation and accepting its fields are separate results; a valid block needs
    // both.
    EXPECT_TRUE(d.fields_ok);
    EXPECT_EQ(d.direction, c.direction);
    EXPECT_EQ(d.data_length, c.data_length);
  }
  // 254 is above 127, so a mode byte handled as signed would come back as -2 and fail here.
  const auto mode = DecodeCommand(Raw(V{0xE0, 1, 254, 0, 0, 0, 0, 0, 0, 0, 0, 0}), kBlockBytes);
  EXPECT_EQ(mode.parameter, 254);
  // The table does not compare chip, address and count, so they are checked here with values that
  // differ from zero.
  const auto raw = DecodeCommand(EncodeRaw(kSubReadRaw, 1, 77, 1), kBlockBytes);
  EXPECT_EQ(raw.chip, 1u);
  EXPECT_EQ(raw.address, 77u);
  EXPECT_EQ(raw.count, 1u);
}

TEST(CommandBlocks, UnknownAndMalformedBlocksAreTold) {
  struct Bad {
    V bytes;
    bool known;  // a known operation whose fields are refused
  };
  // The first four rows have an unlisted opcode or second byte, and the next two are cut short.
  // The last four name a real operation but set a byte that must be zero, such as byte 4 of 0x1E,
  // which would ask to prevent removal instead of allowing it.
  for (const auto& b : {Bad{V{0xF7, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false},
                        Bad{V{0xF5, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false},
                        Bad{V{0xF6, 0x0B, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false},
                        Bad{V{0xE9, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false},
                        Bad{V{0xF5, 5}, false},  // shorter than a controller block
                        Bad{V{0x28, 0, 0, 0}, false},
                        Bad{V{0xF5, 5, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true},
                        Bad{V{0xE9, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9}, true},
                        Bad{V{0xF6, 4, 2, 0, 0, 0, 0, 1, 0, 0, 0, 0}, true},  // hidden area has no chip
                        Bad{V{0x1E, 0, 0, 0, 1, 0}, true}}) {
    SCOPED_TRACE(testing::PrintToString(b.bytes));
    const auto d = DecodeCommand(Raw(b.bytes), kBlockBytes);
    EXPECT_EQ(d.op != Operation::kUnknown, b.known);
    // For an unknown operation the state of fields_ok is left open, so callers have to look at op
    // first.
    if (b.known) {
      EXPECT_FALSE(d.fields_ok);
    }
  }
  CommandBlock too_long;
  // 17 bytes must be refused by the return value, not cut to fit.
  EXPECT_FALSE(MakeCommandBlock(V(17, 0), too_long));
}

TEST(CommandBlocks, RepliesRoundTrip) {
  std::array<std::uint8_t, kInquiryDataSize> inquiry{};
  EncodeInquiryData("QM7140SECRAUTO  RuzUD202", inquiry);
  EXPECT_EQ(DecodeFirmwareId(inquiry), "QM7140SECRAUTO  RuzUD202");
  // The buffer still holds the 24-character name from before. The five letters must come back with
  // 19 spaces, which also shows that nothing of the longer name remains.
  EncodeInquiryData("SHORT", inquiry);
  EXPECT_EQ(DecodeFirmwareId(inquiry), "SHORT                   ");

  std::array<std::uint8_t, kReadCapacitySize> capacity{};
  // The reply carries the last sector's address, not the count, so 0 and 0xFFFFFFFF are the edges
  // where the subtraction or the addition of one could go wrong.
  for (std::uint32_t sectors : {0u, 1u, 262144u, 0xFFFFFFFFu}) {
    EncodeCapacityData(sectors, capacity);
    // The starting values are wrong on purpose: a decoder that left them alone would fail for 0
    // sectors and for the size.
    std::uint32_t back = 1, size = 0;
    DecodeCapacityData(capacity, back, size);
    EXPECT_EQ(back, sectors);
    EXPECT_EQ(size, 512u);
  }
  EncodeCapacityData(262144, capacity);
  // 262144 sectors end at address 262143, which is 0x0003FFFF, followed by the sector size 512 as
  // 0x00000200, both high byte first.
  EXPECT_EQ(capacity, (std::array<std::uint8_t, 8>{0, 3, 0xFF, 0xFF, 0, 0, 2, 0}));

  std::array<std::uint8_t, kModeSenseSize> sense{};
  for (bool wp : {false, true}) {
    EncodeModeSenseData(wp, sense);
    EXPECT_EQ(DecodeWriteProtected(sense), wp);
  }
  std::string padded;
  // This name has 25 characters, one more than the field holds, and must be refused rather than
  // shortened.
  EXPECT_FALSE(PadFirmwareId("QM7140SECRAUTO  RuzUD2020", padded));
}

}  // namespace
