// The SG_IO request for a block and the reading of its outcome.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "kestrel/command_codec.h"
#include "kestrel/sg/sense_data.h"
#include "kestrel/sg/sg_io_request.h"

namespace {

using namespace kestrel;
using namespace kestrel::sg;

// Nothing is submitted here: the header is only filled and inspected. It stores addresses rather
// than copies, so the checks compare pointers, and the block, data and sense buffers must outlive
// any request made from it.
TEST(SgIoHeader, FilledForEachDirection) {
  struct Case {
    const char* what;
    CommandBlock block;
    DataDirection direction;
    std::size_t data;
    // Follows from the direction and the length together: kToHost with 512 bytes gives
    // SG_DXFER_FROM_DEV, with 0 bytes SG_DXFER_NONE.
    int want_direction;
    unsigned want_length;
    // Depends on the operation, not on the direction: INQUIRY and READ(10) both move data to the
    // host but get the quick and the transfer limit, and an erase gets the transfer limit although
    // it moves no data. A block that is not known falls back to the control limit.
    unsigned want_timeout;
  };
  const Case cases[] = {
      {"TEST UNIT READY", EncodeTestUnitReady(), DataDirection::kNone, 0, SG_DXFER_NONE, 0,
       kTimeoutQuickMs},
      {"INQUIRY", EncodeInquiry(), DataDirection::kToHost, kInquiryDataSize, SG_DXFER_FROM_DEV,
       kInquiryDataSize, kTimeoutQuickMs},
      {"READ(10)", EncodeRead(7, 2), DataDirection::kToHost, 1024, SG_DXFER_FROM_DEV, 1024,
       kTimeoutTransferMs},
      {"WRITE(10)", EncodeWrite(7, 2), DataDirection::kToDevice, 1024, SG_DXFER_TO_DEV, 1024,
       kTimeoutTransferMs},
      {"flash record", EncodeVendor(kOpFlash, kSubFlashRecord), DataDirection::kToDevice, 512,
       SG_DXFER_TO_DEV, 512, kTimeoutControlMs},
      // The station names direction 1 for blocks without data: nothing moves.
      {"E9 02 with direction to host", EncodeVendor(kOpFactoryReload, kSubFactoryReload),
       DataDirection::kToHost, 0, SG_DXFER_NONE, 0, kTimeoutControlMs},
      {"erase", EncodeRaw(kSubEraseRaw, 0, 5, 1), DataDirection::kNone, 0, SG_DXFER_NONE, 0,
       kTimeoutTransferMs},
      {"unknown block", EncodeVendor(0xC7, 0x01), DataDirection::kToHost, 4, SG_DXFER_FROM_DEV, 4,
       kTimeoutControlMs},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint8_t> data(c.data);
    std::array<std::uint8_t, kSenseBufferSize> sense{};
    // Left uninitialised on purpose of the check: fields the fill does not set would hold stack
    // garbage, which is why iovec_count and flags are compared with zero below.
    sg_io_hdr_t hdr;
    ASSERT_TRUE(FillSgIoHeader(hdr, c.block, c.direction, data, sense));
    EXPECT_EQ(hdr.interface_id, 'S');
    EXPECT_EQ(hdr.dxfer_direction, c.want_direction);
    EXPECT_EQ(hdr.dxfer_len, c.want_length);
    // Without data the pointer has to be null itself, since data() of an empty vector may return
    // anything.
    EXPECT_EQ(hdr.dxferp, c.want_length ? data.data() : nullptr);
    EXPECT_EQ(hdr.cmd_len, c.block.length);
    EXPECT_EQ(hdr.cmdp, c.block.bytes.data());
    EXPECT_EQ(hdr.sbp, sense.data());
    EXPECT_EQ(hdr.mx_sb_len, kSenseBufferSize);
    EXPECT_EQ(hdr.timeout, c.want_timeout);
    EXPECT_EQ(hdr.iovec_count, 0);
    EXPECT_EQ(hdr.flags, 0u);
  }
}

TEST(SgIoHeader, RefusesWhatOneRequestCannotCarry) {
  std::array<std::uint8_t, kSenseBufferSize> sense{};
  sg_io_hdr_t hdr;
  // A successful fill writes 'S' here, so an 'X' that survives both calls shows that the refusal
  // came before this field was written.
  hdr.interface_id = 'X';
  CommandBlock empty;
  EXPECT_FALSE(FillSgIoHeader(hdr, empty, DataDirection::kNone, {}, sense));
  // Starts from a valid block so that the length, one past the limit, is the only reason left to
  // refuse it.
  CommandBlock too_long = EncodeTestUnitReady();
  too_long.length = kMaxCommandBlock + 1;
  EXPECT_FALSE(FillSgIoHeader(hdr, too_long, DataDirection::kNone, {}, sense));
  EXPECT_EQ(hdr.interface_id, 'X');  // left untouched
}

// A completed header as the driver leaves it.
sg_io_hdr_t Completed(int direction, unsigned length, std::uint8_t status, std::uint16_t host,
                      std::uint16_t driver, int resid, std::uint8_t* sense, std::uint8_t sense_len) {
  // Zeroes the fields that are not passed in, so that a case depends on its arguments alone.
  sg_io_hdr_t h{};
  h.interface_id = 'S';
  h.dxfer_direction = direction;
  h.dxfer_len = length;
  h.status = status;
  h.host_status = host;
  h.driver_status = driver;
  // The bytes that did not move: 512 requested with a residue of 504 means 8 transferred.
  h.resid = resid;
  // Only the address is kept, so the caller's sense array must live as long as the header.
  h.sbp = sense;
  h.mx_sb_len = kSenseBufferSize;
  h.sb_len_wr = sense_len;
  return h;
}

TEST(SgIoResult, OutcomeOfACompletedRequest) {
  // Fixed format: the key is in byte 2, and byte 7 announces 10 more bytes after the first 8, 18
  // in all, which covers the ASC in byte 12 and the ASCQ in byte 13.
  std::array<std::uint8_t, kSenseBufferSize> fixed{0x70, 0, kSenseMediumError, 0, 0, 0, 0, 10,
                                                   0,    0, 0,                 0, kAscUnrecoveredRead, 1};
  // Descriptor format puts the key in byte 1 and the ASC in byte 2, so reading it with the fixed
  // layout would give a wrong key.
  std::array<std::uint8_t, kSenseBufferSize> descriptor{0x72, kSenseIllegalRequest, kAscInvalidOpcode};
  struct Case {
    const char* what;
    sg_io_hdr_t hdr;
    bool delivered, good;
    std::uint8_t key, asc;
    std::uint32_t transferred;
    // Separate from delivered: a disk that is gone also fails delivery, but did not time out. Rows
    // that leave it out expect false.
    bool timed_out = false;
  };
  // Host and driver errors outrank the SCSI status: the timed-out rows carry status 0 and residue
  // 0, yet must not count as good or as 512 bytes moved. Rows with sense length 0 still point at
  // the filled medium error buffer, so a key of 0 proves the length is respected. A residue of
  // 9999 on 512 bytes must give 0, where plain unsigned subtraction would wrap to 4294957809.
  const Case cases[] = {
      {"good read", Completed(SG_DXFER_FROM_DEV, 512, 0, 0, 0, 0, fixed.data(), 0), true, true, 0, 0, 512},
      {"short read", Completed(SG_DXFER_FROM_DEV, 512, 0, 0, 0, 504, fixed.data(), 0), true, true, 0, 0, 8},
      {"no data", Completed(SG_DXFER_NONE, 0, 0, 0, 0, 0, fixed.data(), 0), true, true, 0, 0, 0},
      {"check condition, fixed sense",
       Completed(SG_DXFER_FROM_DEV, 512, kStatusCheckCondition, 0, kDriverSense, 512, fixed.data(), 18),
       true, false, kSenseMediumError, kAscUnrecoveredRead, 0},
      {"check condition, descriptor sense",
       Completed(SG_DXFER_NONE, 0, kStatusCheckCondition, 0, kDriverSense, 0, descriptor.data(), 8),
       true, false, kSenseIllegalRequest, kAscInvalidOpcode, 0},
      {"check condition without sense",
       Completed(SG_DXFER_NONE, 0, kStatusCheckCondition, 0, 0, 0, fixed.data(), 0), true, false, 0, 0, 0},
      {"busy", Completed(SG_DXFER_NONE, 0, 0x08, 0, 0, 0, fixed.data(), 0), true, false, 0, 0, 0},
      {"timed out (host)", Completed(SG_DXFER_FROM_DEV, 512, 0, kHostTimeOut, 0, 0, fixed.data(), 0),
       false, false, 0, 0, 0, true},
      {"gone", Completed(SG_DXFER_FROM_DEV, 512, 0, kHostNoConnect, 0, 0, fixed.data(), 0), false, false,
       0, 0, 0},
      {"timed out (driver)", Completed(SG_DXFER_NONE, 0, 0, 0, kDriverTimeout, 0, fixed.data(), 0), false,
       false, 0, 0, 0, true},
      {"residue beyond the length", Completed(SG_DXFER_FROM_DEV, 512, 0, 0, 0, 9999, fixed.data(), 0),
       true, true, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const CommandResult r = ResultOfSgIo(c.hdr);
    EXPECT_EQ(r.delivered, c.delivered);
    EXPECT_EQ(r.Good(), c.good);
    EXPECT_EQ(r.sense_key, c.key);
    EXPECT_EQ(r.asc, c.asc);
    EXPECT_EQ(r.transferred, c.transferred);
    EXPECT_EQ(RequestTimedOut(c.hdr), c.timed_out);
  }
}

TEST(SgIoResult, SenseReadOnlyAsFarAsTheDriverWroteIt) {
  // The driver wrote 8 bytes; stale bytes behind them (an earlier answer) must not count.
  std::array<std::uint8_t, kSenseBufferSize> sense{0x70, 0, kSenseNotReady, 0, 0, 0, 0, 10,
                                                   0,    0, 0,              0, kAscMediumNotPresent};
  // Byte 7 claims 18 bytes, but the written length of 8 ends before byte 12: the key in byte 2
  // counts, the ASC does not.
  const auto r = ResultOfSgIo(Completed(SG_DXFER_NONE, 0, kStatusCheckCondition, 0, kDriverSense, 0,
                                        sense.data(), 8));
  EXPECT_EQ(r.sense_key, kSenseNotReady);
  EXPECT_EQ(r.asc, 0);
}

TEST(SenseData, FixedAndDescriptorFormats) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    // Deferred means the error belongs to an earlier command; response codes 71h and 73h say so,
    // 70h and 72h mean the current one.
    bool valid, deferred;
    std::uint8_t key, asc, ascq;
  };
  // The top bit of byte 0 is no part of the response code, so F0h reads as 70h. The key is the low
  // nibble alone: 25h gives 5 and AEh gives Eh. With byte 7 at 0 the fixed data ends after 8
  // bytes, so the 3Ah in byte 12 is ignored; with 6 it ends after 14, just enough for ASC and
  // ASCQ. An unrecognised format yields zeros even where its bytes would look like a key.
  const Case cases[] = {
      {"fixed, current", {0x70, 0, 0x03, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x11, 0x04, 0, 0, 0, 0}, true, false,
       0x3, 0x11, 0x04},
      {"fixed with the valid bit", {0xF0, 0, 0x25, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x24, 0x00}, true, false,
       0x5, 0x24, 0},
      {"fixed, deferred", {0x71, 0, 0x04, 0, 0, 0, 0, 6, 0, 0, 0, 0, 0x44, 0x01}, true, true, 0x4, 0x44, 1},
      {"fixed, no room for ASC", {0x70, 0, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x3A, 0x01}, true, false, 0x2,
       0, 0},
      {"fixed, cut short", {0x70, 0, 0x06}, true, false, 0x6, 0, 0},
      {"descriptor, current", {0x72, 0x07, 0x27, 0x02, 0, 0, 0, 0}, true, false, 0x7, 0x27, 0x02},
      {"descriptor, deferred", {0x73, 0x03, 0x0C, 0x00, 0, 0, 0, 0}, true, true, 0x3, 0x0C, 0},
      {"descriptor, flags above the key", {0x72, 0xF5, 0x20, 0x00}, true, false, 0x5, 0x20, 0},
      // Keys 8 and above use the whole low nibble.
      {"fixed, blank check", {0x70, 0, 0x08, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x00, 0x05}, true, false, 0x8,
       0x00, 0x05},
      {"fixed, aborted command", {0x70, 0, 0x0B, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x47, 0x01}, true, false,
       0xB, 0x47, 0x01},
      {"fixed, miscompare with filemark and ILI", {0x70, 0, 0xAE, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x1D, 0},
       true, false, 0xE, 0x1D, 0},
      {"fixed, key 0Fh", {0x70, 0, 0x0F, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0, 0}, true, false, 0xF, 0, 0},
      {"descriptor, aborted command", {0x72, 0x0B, 0x4B, 0x00}, true, false, 0xB, 0x4B, 0},
      {"descriptor, volume overflow", {0x72, 0x0D, 0x00, 0x02}, true, false, 0xD, 0x00, 0x02},
      {"descriptor, key 0Fh with flags", {0x72, 0xFF, 0x00, 0x00}, true, false, 0xF, 0, 0},
      {"vendor format", {0x7F, 0x05, 0x20, 0x00}, false, false, 0, 0, 0},
      {"nothing", {}, false, false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each vector is exactly as long as its sense data, so the decoder must check the size before
    // every byte it reads, down to three bytes or none.
    const auto f = DecodeSense(c.bytes);
    EXPECT_EQ(f.valid, c.valid);
    EXPECT_EQ(f.deferred, c.deferred);
    EXPECT_EQ(f.key, c.key);
    EXPECT_EQ(f.asc, c.asc);
    EXPECT_EQ(f.ascq, c.ascq);
  }
}

}  // namespace
