/*
 * Translates command blocks in both directions: the Encode functions build blocks and reply data,
 * and DecodeCommand turns a block back into an operation with its address, count and data phase.
 * Decoding goes by byte 0 and a minimum length, and hands the controller's own blocks to
 * DecodeStation or DecodeLibrary. Two kinds of bad block stay apart: an unknown or too short one
 * gives a default DecodedCommand, while a known operation with stray bytes keeps its operation and
 * has fields_ok false. No state is kept between calls.
 */
#include "kestrel/command_codec.h"

#include <algorithm>
#include <cstring>

#include "kestrel/byte_order.h"

namespace kestrel {

namespace {

// Lengths of the standard blocks.
constexpr std::uint8_t kCdb6 = 6;
constexpr std::uint8_t kCdb10 = 10;

// The block starts all zero, so an encoder sets only the fields that are not zero.
CommandBlock Blank(std::uint8_t length, std::uint8_t op) {
  CommandBlock b;
  b.length = length;
  b.bytes[0] = op;
  return b;
}

// Tests the half-open range [from, to) and stops at the array's 16 bytes. It ignores b.length, so
// stored bytes past the block's end count too when `to` reaches beyond it.
bool ZeroFrom(const CommandBlock& b, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to && i < b.bytes.size(); ++i)
    if (b.bytes[i] != 0) return false;
  return true;
}

// A length of 0 forces the direction to kNone, whatever `dir` says: an INQUIRY with allocation
// length 0 has no data phase.
DecodedCommand Fixed(Operation op, DataDirection dir, std::uint64_t length, bool ok) {
  DecodedCommand d;
  d.op = op;
  d.direction = length == 0 ? DataDirection::kNone : dir;
  d.data_length = length;
  d.fields_ok = ok;
  return d;
}

DecodedCommand DecodeStation(const CommandBlock& b) {
  const std::uint8_t op = b.bytes[0], sub = b.bytes[1];
  // Byte 2 is judged apart from bytes 3 to 11 because setting the mode carries its value there: E0
  // 01 03 gives kSetMode with parameter 3, while F5 07 with byte 2 at 1 gives kFlashApply with
  // fields_ok false. The mode value itself is not checked here.
  const bool rest_zero = ZeroFrom(b, 3, kVendorBlockLength);
  const bool param_zero = b.bytes[2] == 0 && rest_zero;
  if (op == kOpFactoryReload && sub == kSubFactoryReload)
    return Fixed(Operation::kFactoryReload, DataDirection::kNone, 0, param_zero);
  if (op == kOpDeviceMode && sub == kSubSetMode) {
    auto d = Fixed(Operation::kSetMode, DataDirection::kNone, 0, rest_zero);
    d.parameter = b.bytes[2];
    return d;
  }
  if (op == kOpDeviceMode && sub == kSubGetMode)
    return Fixed(Operation::kGetMode, DataDirection::kToHost, kDeviceModeSize, param_zero);
  if (op == kOpFlash) {
    switch (sub) {
      case kSubBlockStats:
        return Fixed(Operation::kBlockStats, DataDirection::kToHost, kBlockStatsSize, param_zero);
      case kSubFlashId:
        return Fixed(Operation::kFlashId, DataDirection::kToHost, kFlashIdSize, param_zero);
      case kSubFlashRecord:
        return Fixed(Operation::kFlashRecord, DataDirection::kToDevice, kFlashRecordSize,
                     param_zero);
      case kSubFlashApply:
        return Fixed(Operation::kFlashApply, DataDirection::kNone, 0, param_zero);
      case kSubFlashState:
        return Fixed(Operation::kFlashState, DataDirection::kToHost, kFlashStateSize, param_zero);
      default:
        break;
    }
  }
  return {};
}

// Only reading and programming raw blocks use block_bytes, the size of one such block. F6 01 02 10
// 00 00 00 01 00 followed by three zeros decodes to chip 2, block 16, count 1 and block_bytes
// bytes to the host.
DecodedCommand DecodeLibrary(const CommandBlock& b, std::uint32_t block_bytes) {
  DecodedCommand d;
  const std::uint8_t sub = b.bytes[1];
  const bool tail_zero = ZeroFrom(b, kLibCountOffset + 2, kVendorBlockLength);
  auto addressed = [&](Operation op, DataDirection dir, std::uint64_t unit, bool has_chip) {
    d.op = op;
    d.chip = b.bytes[kLibChipOffset];
    d.address = LoadLe32(&b.bytes[kLibAddressOffset]);
    d.count = LoadLe16(&b.bytes[kLibCountOffset]);
    // The product is formed in 64 bits, since 65535 blocks of 131072 bytes exceed 32. An erase
    // passes unit 0 and so has no data phase, whatever its count.
    d.data_length = unit * d.count;
    d.direction = d.data_length == 0 ? DataDirection::kNone : dir;
    // Hidden-area blocks have no chip field, so a nonzero byte 2 makes their fields bad.
    d.fields_ok = tail_zero && (has_chip || d.chip == 0);
    return d;
  };
  auto plain = [&](Operation op, DataDirection dir, std::uint32_t length) {
    return Fixed(op, dir, length, ZeroFrom(b, 2, kVendorBlockLength));
  };
  switch (sub) {
    case kSubReadRaw:
      return addressed(Operation::kReadRaw, DataDirection::kToHost, block_bytes, true);
    case kSubProgramRaw:
      return addressed(Operation::kProgramRaw, DataDirection::kToDevice, block_bytes, true);
    case kSubEraseRaw:
      return addressed(Operation::kEraseRaw, DataDirection::kNone, 0, true);
    case kSubReadHidden:
      return addressed(Operation::kReadHidden, DataDirection::kToHost, kSectorSize, false);
    case kSubWriteHidden:
      return addressed(Operation::kWriteHidden, DataDirection::kToDevice, kSectorSize, false);
    case kSubReadIir:
      return plain(Operation::kReadIir, DataDirection::kToHost, kIirSize);
    case kSubWriteIir:
      return plain(Operation::kWriteIir, DataDirection::kToDevice, kIirSize);
    case kSubDeviceInfo:
      return plain(Operation::kDeviceInfo, DataDirection::kToHost, kDeviceInfoSize);
    case kSubFlashType:
      return plain(Operation::kFlashType, DataDirection::kToHost, kFlashTypeSize);
    case kSubFlashCount:
      return plain(Operation::kFlashCount, DataDirection::kToHost, kFlashCountSize);
    default:
      return {};
  }
}

}  // namespace

DecodedCommand DecodeCommand(const CommandBlock& b, std::uint32_t block_bytes) {
  if (b.length == 0 || b.length > kMaxCommandBlock) return {};
  const std::uint8_t op = b.bytes[0];
  switch (op) {
    case kOpTestUnitReady:
      if (b.length < kCdb6) return {};
      return Fixed(Operation::kTestUnitReady, DataDirection::kNone, 0, ZeroFrom(b, 1, kCdb6));
    case kOpRequestSense:
      if (b.length < kCdb6) return {};
      // The reply is the smaller of what is asked for and what exists: byte 4 at 252 gives 18
      // bytes, at 8 it gives 8.
      return Fixed(Operation::kRequestSense, DataDirection::kToHost,
                   std::min<std::uint32_t>(b.bytes[4], kRequestSenseSize),
                   ZeroFrom(b, 1, 4) && b.bytes[5] == 0);
    case kOpInquiry: {
      if (b.length < kCdb6) return {};
      // Only the standard inquiry data (no EVPD page) is offered.
      const std::uint16_t alloc = LoadBe16(&b.bytes[3]);
      auto d = Fixed(Operation::kInquiry, DataDirection::kToHost,
                     std::min<std::uint32_t>(alloc, kInquiryDataSize),
                     b.bytes[1] == 0 && b.bytes[2] == 0);
      return d;
    }
    case kOpReadCapacity10:
      if (b.length < kCdb10) return {};
      return Fixed(Operation::kReadCapacity, DataDirection::kToHost, kReadCapacitySize,
                   ZeroFrom(b, 1, kCdb10));
    case kOpRead10:
    case kOpWrite10: {
      if (b.length < kCdb10) return {};
      DecodedCommand d;
      d.op = op == kOpRead10 ? Operation::kRead : Operation::kWrite;
      // Big-endian, unlike the library blocks: count bytes 00 08 mean 8 sectors, 4096 bytes. A
      // count of 0 is valid and moves nothing. Neither field is held against the area's size or
      // kMaxSectorsPerCommand here.
      d.address = LoadBe32(&b.bytes[2]);
      d.count = LoadBe16(&b.bytes[7]);
      d.data_length = std::uint64_t{kSectorSize} * d.count;
      d.direction = d.data_length == 0 ? DataDirection::kNone
                    : op == kOpRead10  ? DataDirection::kToHost
                                       : DataDirection::kToDevice;
      d.fields_ok = b.bytes[6] == 0 && b.bytes[9] == 0;
      return d;
    }
    case kOpModeSense6: {
      if (b.length < kCdb6) return {};
      const std::uint8_t alloc = b.bytes[4];
      // Bytes 1 to 3 are not judged, so any page code decodes alike; EncodeModeSense depends on
      // this, as it sends 0x3F in byte 2.
      auto d = Fixed(Operation::kModeSense, DataDirection::kToHost,
                     std::min<std::uint32_t>(alloc, kModeSenseSize), b.bytes[5] == 0);
      return d;
    }
    case kOpPreventAllowRemoval: {
      if (b.length < kCdb6) return {};
      // Byte 4 bit 0 asks to prevent removal; a USB disk cannot, so only "allow" is taken.
      return Fixed(Operation::kAllowRemoval, DataDirection::kNone, 0,
                   ZeroFrom(b, 1, kVendorBlockLength));
    }
    case kOpFactoryReload:
    case kOpDeviceMode:
    case kOpFlash:
      if (b.length < kVendorBlockLength) return {};
      return DecodeStation(b);
    case kOpLibrary:
      if (b.length < kVendorBlockLength) return {};
      return DecodeLibrary(b, block_bytes);
    default:
      return {};
  }
}

bool MakeCommandBlock(std::span<const std::uint8_t> bytes, CommandBlock& out) {
  if (bytes.empty() || bytes.size() > kMaxCommandBlock) return false;
  // Clears what an earlier use left in `out`: the check of PREVENT ALLOW MEDIUM REMOVAL reads up
  // to byte 11 even for a 6-byte block, and stale bytes there would fail it.
  out = CommandBlock{};
  std::copy(bytes.begin(), bytes.end(), out.bytes.begin());
  out.length = static_cast<std::uint8_t>(bytes.size());
  return true;
}

CommandBlock EncodeTestUnitReady() { return Blank(kCdb6, kOpTestUnitReady); }

CommandBlock EncodeRequestSense() {
  auto b = Blank(kCdb6, kOpRequestSense);
  b.bytes[4] = kRequestSenseSize;
  return b;
}

CommandBlock EncodeInquiry() {
  auto b = Blank(kCdb6, kOpInquiry);
  StoreBe16(&b.bytes[3], kInquiryDataSize);
  return b;
}

CommandBlock EncodeReadCapacity() { return Blank(kCdb10, kOpReadCapacity10); }

CommandBlock EncodeRead(std::uint32_t lba, std::uint16_t sectors) {
  auto b = Blank(kCdb10, kOpRead10);
  StoreBe32(&b.bytes[2], lba);
  StoreBe16(&b.bytes[7], sectors);
  return b;
}

CommandBlock EncodeWrite(std::uint32_t lba, std::uint16_t sectors) {
  auto b = EncodeRead(lba, sectors);
  b.bytes[0] = kOpWrite10;
  return b;
}

CommandBlock EncodeModeSense() {
  auto b = Blank(kCdb6, kOpModeSense6);
  b.bytes[2] = 0x3F;  // all pages; the header is what is read
  b.bytes[4] = kModeSenseSize;
  return b;
}

CommandBlock EncodeAllowRemoval() { return Blank(kCdb6, kOpPreventAllowRemoval); }

CommandBlock EncodeVendor(std::uint8_t op, std::uint8_t sub, std::uint8_t parameter) {
  auto b = Blank(kVendorBlockLength, op);
  b.bytes[1] = sub;
  b.bytes[2] = parameter;
  return b;
}

// The chip has one byte in the block, so only 0 to 255 go out unchanged.
CommandBlock EncodeRaw(std::uint8_t sub, std::uint32_t chip, std::uint32_t block,
                       std::uint16_t count) {
  auto b = EncodeVendor(kOpLibrary, sub, static_cast<std::uint8_t>(chip));
  StoreLe32(&b.bytes[kLibAddressOffset], block);
  StoreLe16(&b.bytes[kLibCountOffset], count);
  return b;
}

// Sector and count sit where a raw block's address and count do; the chip must be 0, or
// DecodeLibrary reports bad fields.
CommandBlock EncodeHidden(std::uint8_t sub, std::uint32_t sector, std::uint16_t count) {
  return EncodeRaw(sub, 0, sector, count);
}

void EncodeSenseData(std::uint8_t key, std::uint8_t asc,
                     std::span<std::uint8_t, kRequestSenseSize> out) {
  std::fill(out.begin(), out.end(), 0);
  out[0] = 0x70;                     // current error, fixed format
  out[2] = key & 0x0F;
  out[7] = kRequestSenseSize - 8;    // additional sense length
  out[12] = asc;
}

void EncodeInquiryData(std::string_view firmware_id,
                       std::span<std::uint8_t, kInquiryDataSize> out) {
  std::fill(out.begin(), out.end(), 0);
  out[0] = 0x00;  // direct-access block device
  out[1] = 0x80;  // removable medium
  out[2] = 0x02;  // SCSI-2
  out[3] = 0x02;  // response data format
  out[4] = kInquiryDataSize - 5;
  std::string padded;
  // Cutting to 24 characters first means PadFirmwareId cannot refuse, so its result is not tested
  // and `padded` has the 24 bytes copied next.
  PadFirmwareId(firmware_id.substr(0, kFirmwareIdLength), padded);
  std::memcpy(&out[kInquiryVendorOffset], padded.data(), kFirmwareIdLength);
  // Starts at 8 + 24 = 32; the four characters, without a terminator, fill the reply to its 36
  // bytes.
  std::memcpy(&out[kInquiryVendorOffset + kFirmwareIdLength], "1.00", 4);
}

// Trailing spaces are kept, so the result has 24 characters and must be compared with an
// identifier padded by PadFirmwareId, not with a shorter one.
std::string DecodeFirmwareId(std::span<const std::uint8_t, kInquiryDataSize> data) {
  return std::string(reinterpret_cast<const char*>(&data[kInquiryVendorOffset]),
                     kFirmwareIdLength);
}

void EncodeCapacityData(std::uint32_t sectors, std::span<std::uint8_t, kReadCapacitySize> out) {
  // The last LBA; an empty area answers 0xFFFFFFFF, which decodes back to 0 sectors.
  StoreBe32(&out[0], sectors - 1);
  StoreBe32(&out[4], kSectorSize);
}

void DecodeCapacityData(std::span<const std::uint8_t, kReadCapacitySize> data,
                        std::uint32_t& sectors, std::uint32_t& sector_size) {
  // The reply holds the last address, so 999 means 1000 sectors, and the unsigned addition wraps
  // 0xFFFFFFFF to 0. The sector size is passed on as reported, not compared with kSectorSize.
  sectors = LoadBe32(&data[0]) + 1;
  sector_size = LoadBe32(&data[4]);
}

void EncodeModeSenseData(bool write_protected, std::span<std::uint8_t, kModeSenseSize> out) {
  out[0] = kModeSenseSize - 1;  // mode data length
  out[1] = 0;                   // medium type
  out[2] = write_protected ? 0x80 : 0x00;
  out[3] = 0;                   // no block descriptor
}

bool DecodeWriteProtected(std::span<const std::uint8_t, kModeSenseSize> data) {
  return (data[2] & 0x80) != 0;
}

// A text of more than 24 characters is refused with `out` untouched; an empty one gives 24 spaces.
bool PadFirmwareId(std::string_view text, std::string& out) {
  if (text.size() > kFirmwareIdLength) return false;
  out.assign(text);
  out.resize(kFirmwareIdLength, ' ');
  return true;
}

}  // namespace kestrel
