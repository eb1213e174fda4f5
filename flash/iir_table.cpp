/*
 * Turns the configuration and a set of prepared inputs into the 512-byte table, without talking to
 * a device. PlanIirAreas settles the area sizes first, and BuildIirTable calls it before it stores
 * any field, so a refused plan yields an empty table. The serial number is made separately and
 * passed in through the inputs. The checksum is not part of the build: StoreBlockField sets it
 * when a block number is entered, and any later change to the bytes before it calls for a new one.
 */
#include "flash/iir_table.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "kestrel/kestrel.h"

namespace flash {
namespace {

// Higher bits are dropped: 256 is stored as 0.
std::uint8_t Low8(std::int32_t v) { return static_cast<std::uint8_t>(v & 0xFF); }
std::int32_t Flag(std::int32_t v) { return v != 0 ? 1 : 0; }

// Copies the first `size` bytes of `text` into `out`, NUL-padding a shorter text.
void CopyPadded(const platform::GbkText& text, std::uint8_t* out, std::size_t size) {
  std::memset(out, 0, size);
  std::memcpy(out, text.data(), std::min(size, text.size()));
}

// Any nonzero value sets the bit and 0 clears it; the other bits of the byte are meant to keep
// what earlier calls stored.
void SetFlag(std::uint8_t& byte, int bit, std::int32_t value) {
  byte = ::SetBit(byte, bit, Flag(value));
}

}  // namespace

// Written byte by byte, because table fields may lie at odd offsets and the order must not depend
// on the host.
void StoreLe16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

void StoreLe32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint32_t LoadLe32(const std::uint8_t* p) {
  // Each byte is widened before shifting; a byte of 0x80 or more shifted by 24 as a signed int
  // would not fit.
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void StoreBlockField(std::uint8_t* table, std::size_t field, std::uint32_t block) {
  StoreLe32(table + field, block);
  // Must come after the store, since the sum covers the field just written. `field` has to lie
  // wholly below byte 511.
  table[iir::kChecksum] = ::CheckSum(table, static_cast<std::int32_t>(iir::kChecksum));
}

char HexDigit(std::uint32_t v) { return "0123456789ABCDEF"[v & 0xF]; }

std::uint32_t StartNumber(const platform::GbkText& text) {
  std::uint32_t v = 0;
  const std::size_t n = std::min<std::size_t>(text.size(), 8);
  for (std::size_t i = 0; i < n; ++i) {
    // Read as unsigned so that GBK bytes above 0x7F count as positive codes.
    const auto ch = static_cast<unsigned char>(text.data()[i]);
    std::uint32_t digit = ch;
    if (ch >= '0' && ch <= '9') digit = ch - '0';
    else if (ch >= 'A' && ch <= 'F') digit = ch - 'A' + 10;
    // "1A" gives 1 * 16 + 10 = 26, while "1G" gives 16 + 71 = 87, because "G" counts as its
    // character code. An empty text gives 0.
    v = v * 16 + digit;
  }
  return v;
}

// An unknown mode yields sixteen zero bytes. `guid` must be filled by the caller in mode 0.
SerialBytes MakeSerial(const config::StationConfig& c, IirVariant variant, const GuidBytes& guid,
                       std::uint32_t counter) {
  SerialBytes s{};
  switch (c.SERIALOPNO) {
    case kSerialGuid:
      // Only the low four bits of each random byte are used: 0x3F becomes "F".
      for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<std::uint8_t>(HexDigit(guid[i]));
      break;
    case kSerialFixed:
      CopyPadded(c.INVARIABLENO, s.data(), s.size());
      break;
    case kSerialIncrementing:
      // The scan build copies STARENO as text, without MONTH or a counter, so its serial number
      // stays the same from build to build.
      if (variant == IirVariant::kScan) {
        CopyPadded(c.PREFIXNO, s.data(), kSerialPrefixSize);
        CopyPadded(c.STARENO, s.data() + kSerialPrefixSize, s.size() - kSerialPrefixSize);
        break;
      }
      // With STARENO "00A0", MONTH 5 and counter 2 the number is 160 + 5 + 2 = 167, written as
      // "000000A7" after the prefix.
      s = IncrementingSerial(c, FirstIncrementingNumber(c) + counter);
      break;
    default:
      break;
  }
  return s;
}

std::uint32_t FirstIncrementingNumber(const config::StationConfig& c) {
  return StartNumber(c.STARENO) + static_cast<std::uint32_t>(c.MONTH);
}

SerialBytes IncrementingSerial(const config::StationConfig& c, std::uint32_t v) {
  SerialBytes s{};
  CopyPadded(c.PREFIXNO, s.data(), kSerialPrefixSize);
  // Eight digits hold any 32-bit value; the ninth byte takes the NUL from snprintf, which is not
  // copied into the serial number.
  char digits[9];
  std::snprintf(digits, sizeof digits, "%08X", v);
  std::memcpy(s.data() + kSerialPrefixSize, digits, 8);
  return s;
}

// Each area is sized from S and taken from what the earlier ones left, so the order of the steps
// affects the result. On a refusal `out` may hold some sizes, but its data area is 0.
IirPlanError PlanIirAreas(const config::StationConfig& c, const IirInputs& in, IirAreas& out) {
  out = {};
  const std::uint32_t s = in.block_sectors;
  // Both checks come before any division by S.
  if (s == 0) return IirPlanError::kNoBlockSize;
  if (s > static_cast<std::uint32_t>(kMaxBlockSectors)) return IirPlanError::kBlockTooLarge;
  std::uint32_t capacity = in.capacity;
  bool fits = true;
  // An area that does not fit takes nothing and only marks the plan as failed; the remaining steps
  // still run, and the verdict comes at the end.
  auto take = [&](std::uint32_t blocks) {
    if (blocks > capacity) fits = false;
    else capacity -= blocks;
  };
  if (c.HIDE_DISK == 1) {
    out.hidden = 1;
    take(out.hidden);
  }
  if (c.FDD_DISK == 1) {
    // The extra block covers the remainder: S = 128 gives 2880 / 128 + 1 = 23. With S = 64 the
    // division is exact and one block is spare, 46 in all.
    out.floppy = kFloppySectors / s + 1;
    take(out.floppy);
  }
  if (c.ENCRYPT == 1) {
    out.encrypted = kEncryptSectors / s + 1;
    take(out.encrypted);
    // A third of what is left once the encrypted area is off: 3000 blocks give 1000 private and
    // leave 2000. It cannot exceed the rest, so take() is not needed.
    out.private_area = capacity / 3;
    capacity -= out.private_area;
  }
  if (c.LCD_DISK == 1) {
    // On flash type 3 a quarter of 1024 / S + 1 blocks would cut the character library
    // short: the area takes the blocks the library fills.
    out.lcd = in.flash_type == kFlashType3 ? (kCharLibEndSector + s - 1) / s : kLcdSectors / s + 1;
    take(out.lcd);
  }
  if (in.variant == IirVariant::kFactory) {
    // The larger need wins: a class size of 80 blocks with an ISO image of 100 reserves 100.
    out.cd_rom = std::max(in.cd_size, in.iso_blocks);
    take(out.cd_rom);
    // A CD-ROM area may not take the whole rest: the disk would have no data area.
    if (out.cd_rom > 0 && capacity == 0) fits = false;
  }
  if (!fits) return IirPlanError::kAreasTooLarge;
  out.data = capacity;
  return IirPlanError::kNone;
}

// Clearing comes first, so each field whose option is off reads as 0. `areas_out` may be null and
// is written only when the plan succeeds.
IirPlanError BuildIirTable(const config::StationConfig& c, const IirInputs& in, IirTable& t,
                           IirAreas* areas_out) {
  t.fill(0);
  IirAreas a;
  if (const IirPlanError e = PlanIirAreas(c, in, a); e != IirPlanError::kNone) return e;
  if (areas_out != nullptr) *areas_out = a;

  if (in.descriptor) std::memcpy(&t[iir::kDescriptor], in.descriptor->data(), in.descriptor->size());
  std::memcpy(&t[iir::kSignature], kIirSignature, sizeof kIirSignature);
  // Only the low 16 bits of each ID are kept.
  StoreLe16(&t[iir::kPid], in.pid & 0xFFFF);
  StoreLe16(&t[iir::kVid], in.vid & 0xFFFF);
  CopyPadded(c.P_NAME, &t[iir::kVendorText], iir::kVendorTextSize);
  CopyPadded(c.V_NAME, &t[iir::kProductText], iir::kProductTextSize);
  t[iir::kLedFlash] = Low8(c.LED_FLASH);
  t[iir::kUsbV11] = Low8(c.USB_V11);
  t[iir::kFourBank] = Low8(c.INI_FOURBANK);

  std::uint8_t& flags = t[iir::kAreaFlags];
  if (c.HIDE_DISK == 1) StoreLe32(&t[iir::kHiddenBlocks], a.hidden);
  SetFlag(flags, kFlagFloppy, c.FDD_DISK);
  if (c.FDD_DISK == 1) StoreLe32(&t[iir::kFloppyBlocks], a.floppy);
  // The bit has the opposite sense of the setting: it is set when BOOT_DISK is 0.
  SetFlag(flags, kFlagNotBoot, c.BOOT_DISK == 0 ? 1 : 0);
  SetFlag(flags, kFlagEncrypt, c.ENCRYPT);
  if (c.ENCRYPT == 1) {
    t[iir::kEncryptType] = static_cast<std::uint8_t>(c.ENCRYPT_TYPE + 2);
    StoreLe32(&t[iir::kSecureBlocks], a.encrypted);
    StoreLe32(&t[iir::kPrivateBlocks], a.private_area);
  }
  SetFlag(flags, kFlagLcd, c.LCD_DISK);
  if (c.LCD_DISK == 1) {
    // This field is shared with the encrypted area. The store runs second, so the LCD size stands
    // when both options are on.
    StoreLe32(&t[iir::kSecureBlocks], a.lcd);
    StoreLe32(&t[iir::kLcd700], kLcdValue700);
    StoreLe32(&t[iir::kLcd600], kLcdValue600);
    StoreLe32(&t[iir::kLcd800], kLcdValue800);
    t[iir::kLcd10] = kLcdValue10;
  }
  // Stored without a condition; in a scan build the plan leaves it at 0.
  StoreLe32(&t[iir::kCdRomBlocks], a.cd_rom);
  StoreLe32(&t[iir::kDataBlocks], a.data);
  SetFlag(flags, kFlagAutorun, c.AUTORUN);

  t[iir::kConstant302] = 1;
  t[iir::kConstant301] = 1;
  const std::int32_t protect[8] = {c.WRITE_PROTECT_0, c.WRITE_PROTECT_1, c.WRITE_PROTECT_2,
                                   c.WRITE_PROTECT_3, c.WRITE_PROTECT_4, c.WRITE_PROTECT_5,
                                   c.WRITE_PROTECT_6, c.WRITE_PROTECT_7};
  for (int k = 0; k < 8; ++k) SetFlag(t[iir::kWriteProtect], k, protect[k]);
  SetFlag(t[iir::kSwitchFlags], 0, c.SWITCH_TYPE);

  std::memcpy(&t[iir::kSerial], in.serial.data(), in.serial.size());
  // Copies six characters without the terminating NUL.
  std::memcpy(&t[iir::kModelText], kModelText, iir::kModelTextSize);
  return IirPlanError::kNone;
}

}  // namespace flash
