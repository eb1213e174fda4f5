/*
 * Checks the bytes of the IIR table built from a station configuration and a set of inputs, along
 * with the serial, checksum and capacity calculations that go with it. The table tests share one
 * set of inputs and one list of expected bytes; a case changes both sides, and the two tables are
 * then compared over their full length. Refused inputs must give an error code and a zeroed table.
 * The remaining tests call their functions directly with numbers worked by hand. Table rows start
 * from a fresh configuration, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "flash/iir_capacity.h"
#include "flash/iir_table.h"
#include "kestrel/kestrel.h"

namespace flash {
namespace {

using Fields = std::map<std::size_t, std::vector<std::uint8_t>>;

// Lowest byte first, whatever the host's byte order: 1000 (0x3E8) gives E8 03 00 00.
std::vector<std::uint8_t> Le32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}
std::vector<std::uint8_t> Text(const std::string& s) { return {s.begin(), s.end()}; }

// What every table built from the default configuration holds: signature, IDs, texts, the
// "not a boot disk" flag, the two constant bytes, the serial and the model text.
Fields BaseFields(std::uint32_t data_blocks) {
  // Keys are byte offsets into the table. The IDs are little-endian, so PID 0x1234 at offset 6
  // reads 34 12. A case that takes blocks for another area must also lower the data area at 87.
  return {
      {0, {0x55, 0xAA, 0x55, 0xAA}},
      {6, {0x34, 0x12}},
      {8, {0x7C, 0x3A}},
      {30, Text("MemoByte")},
      {38, Text("Vorel")},
      {55, {0x04}},
      {87, Le32(data_blocks)},
      {107, Text("0123456789ABCDEF")},
      {301, {1, 1}},
      {334, Text("QM7140")},
  };
}

// Blocks of 256 sectors and a capacity of 1000 blocks are what the numbers in the cases are worked
// from. The serial is copied as 16 characters without a terminator.
IirInputs BaseInputs() {
  IirInputs in;
  in.flash_type = 1;
  in.block_sectors = 256;
  in.capacity = 1000;
  in.pid = 0x1234;
  in.vid = 0x3A7C;
  const std::string serial = "0123456789ABCDEF";
  std::memcpy(in.serial.data(), serial.data(), 16);
  return in;
}

// Starts from zeros, so a byte that no field names is expected to be 0. The copy has no bounds
// check: an offset plus its length must stay inside the table. Fields are laid down in rising
// offset order, so where two overlap the higher offset wins.
IirTable Expected(const Fields& fields) {
  IirTable t{};
  for (const auto& [offset, bytes] : fields) std::memcpy(&t[offset], bytes.data(), bytes.size());
  return t;
}

// One row: setup changes the configuration and inputs given to the builder, and expect makes the
// matching changes to the expected bytes. Both have to be kept in step.
struct TableCase {
  const char* name;
  std::function<void(config::StationConfig&, IirInputs&)> setup;
  std::function<void(Fields&)> expect;  // changes to BaseFields(1000)
};

TEST(IirTable, EveryConfigurationGivesExactlyItsBytes) {
  const std::vector<TableCase> cases = {
      {"defaults", [](auto&, auto&) {}, [](Fields&) {}},
      {"hidden area of one block",
       [](auto& c, auto&) { c.HIDE_DISK = 1; },
       [](Fields& f) { f[103] = Le32(1); f[87] = Le32(999); }},
      {"floppy area: 2880 / 256 + 1 blocks",
       [](auto& c, auto&) { c.FDD_DISK = 1; },
       [](Fields& f) { f[55] = {0x0C}; f[91] = Le32(12); f[87] = Le32(988); }},
      {"a floppy flag other than 1 sets the bit without an area",
       [](auto& c, auto&) { c.FDD_DISK = 2; },
       [](Fields& f) { f[55] = {0x0C}; }},
      {"boot disk clears bit 2",
       [](auto& c, auto&) { c.BOOT_DISK = 1; },
       [](Fields& f) { f[55] = {0x00}; }},
      {"encryption: 9 blocks, a third of the rest private",
       [](auto& c, auto&) { c.ENCRYPT = 1; c.ENCRYPT_TYPE = 1; },
       [](Fields& f) {
         // 1000 - 9 leaves 991 blocks; a third, rounded down, is 330 private blocks, and 991 - 330
         // = 661 remain for data. Byte 55 gains bit 0: 0x04 + 0x01.
         f[55] = {0x05}; f[300] = {3}; f[301] = {1, 1};
         f[79] = Le32(9); f[83] = Le32(330); f[87] = Le32(661);
       }},
      {"LCD area: 1024 / 256 + 1 blocks and the four LCD values",
       [](auto& c, auto&) { c.LCD_DISK = 1; },
       [](Fields& f) {
         // 1024 / 256 + 1 = 5 blocks, leaving 995 for data. The LCD flag is bit 7 of byte 55: 0x80
         // + 0x04.
         f[55] = {0x84}; f[79] = Le32(5); f[87] = Le32(995);
         f[262] = Le32(700); f[266] = Le32(600); f[270] = Le32(800); f[274] = {10};
       }},
      {"LCD with encryption: dword 79 holds the LCD area, all three areas are taken off",
       [](auto& c, auto&) { c.LCD_DISK = 1; c.ENCRYPT = 1; },
       [](Fields& f) {
         // The private third is worked out before the LCD area comes off: (1000 - 9) / 3 = 330,
         // then 1000 - 9 - 330 - 5 = 656. Taking the LCD area first would give 986 / 3 = 328.
         f[55] = {0x85}; f[300] = {2}; f[79] = Le32(5); f[83] = Le32(330); f[87] = Le32(656);
         f[262] = Le32(700); f[266] = Le32(600); f[270] = Le32(800); f[274] = {10};
       }},
      {"LCD on flash type 3 is a quarter of 1024 / S + 1, but holds the character library",
       [](auto& c, auto& in) { c.LCD_DISK = 1; in.flash_type = 3; in.block_sectors = 32; },
       [](Fields& f) {
         // The library ends at sector 700 + 82: 25 blocks of 32 sectors, more than 33 >> 2.
         f[55] = {0x84}; f[79] = Le32(25); f[87] = Le32(1000 - 25);
         // The quarter alone would be 33 >> 2 = 8 blocks, or 256 sectors, which ends before sector
         // 700, the first position stored here.
         f[262] = Le32(700); f[266] = Le32(600); f[270] = Le32(800); f[274] = {10};
       }},
      {"LCD on flash type 3 with 512-sector blocks: two blocks, where a quarter would be none",
       [](auto& c, auto& in) { c.LCD_DISK = 1; in.flash_type = 3; in.block_sectors = 512; },
       [](Fields& f) {
         // 1024 / 512 + 1 = 3, and 3 >> 2 = 0. The library's end at sector 782 needs two blocks of
         // 512.
         f[55] = {0x84}; f[79] = Le32(2); f[87] = Le32(1000 - 2);
         f[262] = Le32(700); f[266] = Le32(600); f[270] = Le32(800); f[274] = {10};
       }},
      {"CD-ROM area: the larger of the class size and the ISO image, autorun flag",
       [](auto& c, auto& in) { c.AUTORUN = 1; in.cd_size = 10; in.iso_blocks = 20; },
       [](Fields& f) { f[55] = {0x14}; f[95] = Le32(20); f[87] = Le32(980); }},
      {"the scan build has no CD-ROM area",
       [](auto&, auto& in) { in.variant = IirVariant::kScan; in.cd_size = 10; in.iso_blocks = 20; },
       [](Fields&) {}},
      {"option bytes: write protection bits, switch, LED, USB 1.1, four banks (low bytes)",
       [](auto& c, auto&) {
         // Any nonzero setting counts as protected, so the 5 sets bit 3 just as a 1 would: 0x01 +
         // 0x08 + 0x80 = 0x89.
         c.WRITE_PROTECT_0 = 1; c.WRITE_PROTECT_3 = 5; c.WRITE_PROTECT_7 = 1; c.SWITCH_TYPE = 1;
         c.LED_FLASH = 0x1FF; c.USB_V11 = 1; c.INI_FOURBANK = 2;
       },
       [](Fields& f) { f[285] = {0x89}; f[64] = {1}; f[308] = {0xFF, 1}; f[330] = {2}; }},
      {"texts are cut to their fields, IDs to 16 bits",
       [](auto& c, auto& in) {
         // The two text fields touch: 8 bytes from 30, then 16 from 38. An uncut first text would
         // run into the second.
         c.P_NAME = platform::GbkText(std::string("ABCDEFGHIJK"));
         c.V_NAME = platform::GbkText(std::string("0123456789abcdefXYZ"));
         in.pid = 0x12345678; in.vid = 0xFFFF0001;
       },
       [](Fields& f) {
         f[30] = Text("ABCDEFGH"); f[38] = Text("0123456789abcdef"); f[6] = {0x78, 0x56}; f[8] = {0x01, 0x00};
       }},
      {"a flash descriptor lands at 310 to 322",
       [](auto&, auto& in) {
         in.descriptor = engine::FlashDescriptorBytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
       },
       [](Fields& f) { f[310] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}; }},
  };
  for (const TableCase& tc : cases) {
    config::StationConfig c;
    IirInputs in = BaseInputs();
    tc.setup(c, in);
    Fields fields = BaseFields(1000);
    tc.expect(fields);
    IirTable table;
    ASSERT_EQ(BuildIirTable(c, in, table), IirPlanError::kNone) << tc.name;
    const IirTable expected = Expected(fields);
    // Comparing byte by byte makes a failure name the case and the first wrong offset.
    for (std::size_t i = 0; i < table.size(); ++i)
      ASSERT_EQ(table[i], expected[i]) << tc.name << ", byte " << i;
  }
}

TEST(IirTable, AreasThatDoNotFitAndUnusableBlockSizesAreRefusedWithTheTableCleared) {
  struct Case {
    const char* name;
    std::function<void(config::StationConfig&, IirInputs&)> setup;
    IirPlanError error;
  };
  // The data area must keep at least one block. With LCD on, 5 blocks go and 995 remain, so an ISO
  // of 995 leaves none; encryption leaves 661, fewer than the 700 asked for; the floppy area needs
  // 2880 / 256 + 1 = 12 blocks where there are 5. Block size 0 has its own error, since the area
  // sizes are found by dividing by it.
  const std::vector<Case> cases = {
      {"CD-ROM area larger than the capacity", [](auto&, auto& in) { in.cd_size = 1001; },
       IirPlanError::kAreasTooLarge},
      {"CD-ROM area of the whole capacity, leaving no data area",
       [](auto&, auto& in) { in.cd_size = 1000; }, IirPlanError::kAreasTooLarge},
      {"ISO image of all that the LCD area left",
       [](auto& c, auto& in) { c.LCD_DISK = 1; in.iso_blocks = 995; }, IirPlanError::kAreasTooLarge},
      {"ISO image larger than what the encryption left",
       [](auto& c, auto& in) { c.ENCRYPT = 1; in.iso_blocks = 700; }, IirPlanError::kAreasTooLarge},
      {"floppy area on a tiny disk", [](auto& c, auto& in) { c.FDD_DISK = 1; in.capacity = 5; },
       IirPlanError::kAreasTooLarge},
      {"block size 0 (no device information)", [](auto& c, auto& in) { c.FDD_DISK = 1; in.block_sectors = 0; },
       IirPlanError::kNoBlockSize},
      {"block larger than the image", [](auto&, auto& in) { in.block_sectors = 1024; },
       IirPlanError::kBlockTooLarge},
  };
  for (const Case& tc : cases) {
    config::StationConfig c;
    IirInputs in = BaseInputs();
    tc.setup(c, in);
    IirTable table;
    // Filled with a nonzero pattern first, so the comparison with an empty table shows that a
    // refusal clears the caller's old bytes.
    table.fill(0xEE);
    EXPECT_EQ(BuildIirTable(c, in, table), tc.error) << tc.name;
    EXPECT_EQ(table, IirTable{}) << tc.name;
  }
  // A CD-ROM area one block short of the capacity fits: the data area keeps that block.
  config::StationConfig c;
  IirInputs in = BaseInputs();
  in.cd_size = 999;
  IirAreas areas;
  EXPECT_EQ(PlanIirAreas(c, in, areas), IirPlanError::kNone);
  EXPECT_EQ(areas.data, 1u);
}

TEST(IirSerial, IncrementingModeCountsFromStartPlusMonthPlusCounter) {
  config::StationConfig c;
  c.SERIALOPNO = kSerialIncrementing;
  c.PREFIXNO = platform::GbkText(std::string("QM"));
  c.STARENO = platform::GbkText(std::string("0000000A"));
  c.MONTH = 5;
  const GuidBytes guid{};
  auto text = [](const SerialBytes& s) { return std::string(s.begin(), s.end()); };
  // 0x0A + month 5 + counter 0 = 0x0F. The prefix is padded with NULs to 8 characters, hence the
  // explicit length of 16. The literal is split because a digit directly after \0 would be read as
  // part of the octal escape.
  EXPECT_EQ(text(MakeSerial(c, IirVariant::kFactory, guid, 0)), std::string("QM\0\0\0\0\0\0" "0000000F", 16));
  EXPECT_EQ(text(MakeSerial(c, IirVariant::kFactory, guid, 1)), std::string("QM\0\0\0\0\0\0" "00000010", 16));
  // The scan build writes the start number as it stands.
  c.STARENO = platform::GbkText(std::string("00A7"));
  // Neither month 5 nor counter 9 is added here, and the four characters are padded with NULs
  // instead of leading zeros.
  EXPECT_EQ(text(MakeSerial(c, IirVariant::kScan, guid, 9)), std::string("QM\0\0\0\0\0\0" "00A7\0\0\0\0", 16));
  // 32-bit wrap.
  c.STARENO = platform::GbkText(std::string("FFFFFFFF"));
  c.MONTH = 1;
  EXPECT_EQ(text(MakeSerial(c, IirVariant::kFactory, guid, 0)).substr(8), "00000000");
}

TEST(IirSerial, StartNumberCountsHexDigitsAndOtherCharactersByTheirCode) {
  EXPECT_EQ(StartNumber(platform::GbkText()), 0u);
  EXPECT_EQ(StartNumber(platform::GbkText(std::string("0000000A"))), 10u);
  // Only capital letters count as hex digits; 'a' adds its character code, 97, so the result is 16
  // + 97 = 113.
  EXPECT_EQ(StartNumber(platform::GbkText(std::string("1a"))), 1u * 16 + 'a');
  EXPECT_EQ(StartNumber(platform::GbkText(std::string("123456789"))), 0x12345678u) << "first 8 only";
}

TEST(IirSerial, GuidFixedAndUnknownModes) {
  config::StationConfig c;
  GuidBytes guid;
  // The low four bits of byte i equal i while the high bits vary, so the expected serial is the
  // hex digits in order and shows that the high bits are ignored.
  for (std::size_t i = 0; i < guid.size(); ++i) guid[i] = static_cast<std::uint8_t>(0x30 + i * 0x11);
  SerialBytes s = MakeSerial(c, IirVariant::kFactory, guid, 0);
  for (std::size_t i = 0; i < s.size(); ++i) EXPECT_EQ(s[i], "0123456789ABCDEF"[guid[i] & 0xF]) << i;
  c.SERIALOPNO = kSerialFixed;
  c.INVARIABLENO = platform::GbkText(std::string("SHORT"));
  s = MakeSerial(c, IirVariant::kFactory, guid, 0);
  EXPECT_EQ(std::string(s.begin(), s.end()), std::string("SHORT\0\0\0\0\0\0\0\0\0\0\0", 16));
  c.INVARIABLENO = platform::GbkText(std::string("0123456789ABCDEFGHIJ"));
  s = MakeSerial(c, IirVariant::kScan, guid, 0);
  EXPECT_EQ(std::string(s.begin(), s.end()), "0123456789ABCDEF");
  // A mode that is not recognised gives 16 zero bytes, not an error.
  c.SERIALOPNO = 7;
  EXPECT_EQ(MakeSerial(c, IirVariant::kFactory, guid, 0), SerialBytes{});
  EXPECT_EQ(HexDigit(0x3F), 'F');
  EXPECT_EQ(HexDigit(0x0A), 'A');
  EXPECT_EQ(HexDigit(0x09), '9');
}

TEST(IirBlockField, StoresTheBlockAndTheChecksumOfBytes0To510) {
  IirTable t{};
  t[0] = 0x55;
  t[100] = 0x10;
  StoreBlockField(t.data(), iir::kBackupA, 1000);
  EXPECT_EQ(LoadLe32(&t[288]), 1000u);
  // 1000 is stored as E8 03, so the sum is 0x55 + 0x10 + 0xE8 + 0x03 = 0x150, cut to 0x50. The
  // block must be stored before summing, and byte 511 stays outside its own sum.
  EXPECT_EQ(t[511], static_cast<std::uint8_t>(0x55 + 0x10 + (1000 & 0xFF) + (1000 >> 8)));
  EXPECT_EQ(t[511], ::CheckSum(t.data(), 511));
}

struct CapacityCase {
  const char* name;
  std::uint32_t flash_type, sectors, total;
  std::function<void(config::StationConfig&)> setup;
  std::uint32_t capacity, cd_size;
};

TEST(CapacityTable, RowsMapTheFlashSizeToTheConfiguredClass) {
  // The class picked by the total supplies a usable size and a CD size, both multiplied by the
  // row's factor: 900 x 8 = 7200 and 10 x 8 = 80. With 32-sector blocks two rows run in turn: 8192
  // becomes 1024 x 4 = 4096, which the second row maps to 1000 x 4 = 4000. A class found by the
  // second row replaces the CD size even with 0, as the last case shows.
  const std::vector<CapacityCase> cases = {
      {"other type, 1G class, factor 8", 1, 256, 8192,
       [](auto& c) { c.F1G = 900; c.CD1G = 10; }, 7200, 80},
      {"other type, usable 0 is not fixed: the size stays, the CD size applies", 1, 256, 8192,
       [](auto& c) { c.CD1G = 10; }, 8192, 80},
      {"other type, no class matches", 1, 256, 3000, [](auto& c) { c.F1G = 900; }, 3000, 0},
      {"other type, 128M class", 0, 256, 1024, [](auto& c) { c.F128M = 120; c.CD128M = 1; }, 960, 8},
      {"flash type 3 has no mapping", 3, 256, 8192, [](auto& c) { c.F1G = 900; c.CD1G = 10; }, 8192, 0},
      {"type 2, 64 sectors, 128M class, factor 32", 2, 64, 4096,
       [](auto& c) { c.F128M = 100; c.CD128M = 2; }, 3200, 64},
      {"type 2, 64 sectors, 2G class", 2, 64, 65536, [](auto& c) { c.F2G = 1900; }, 60800, 0},
      {"type 2, 128 sectors uses the other row, 4G class", 2, 128, 16384,
       [](auto& c) { c.F4G = 3800; c.CD4G = 5; }, 15200, 20},
      {"type 2, 32 sectors: both rows, the second on the first one's value", 2, 32, 8192,
       [](auto& c) { c.F128M = 1024; c.CD128M = 3; c.F1G = 1000; c.CD1G = 5; }, 4000, 20},
      {"type 2, 32 sectors: the first row's CD size stays when the second finds no class", 2, 32, 8192,
       [](auto& c) { c.F128M = 100; c.CD128M = 3; }, 400, 12},
      {"type 2, 32 sectors, size only the second row knows", 2, 32, 512,
       [](auto& c) { c.F128M = 120; }, 480, 0},
      {"type 2, 32 sectors, usable 0 in the first row: the second maps the unchanged size", 2, 32, 8192,
       [](auto& c) { c.F2G = 1800; c.CD128M = 1; }, 7200, 0},
  };
  for (const CapacityCase& tc : cases) {
    config::StationConfig c;
    tc.setup(c);
    const CapacityClass v = ApplyCapacityTable(c, tc.flash_type, tc.sectors, tc.total);
    EXPECT_EQ(v.capacity, tc.capacity) << tc.name;
    EXPECT_EQ(v.cd_size, tc.cd_size) << tc.name;
  }
}

TEST(ScanCapacity, ReductionsOfTheThreeFlashFamilies) {
  struct Case {
    const char* name;
    std::uint32_t flash_type, capacity, usable, expected;
  };
  // For type 1, e 3 gives 3500 - 3 x 3000, which wraps to a huge unsigned number, so the minimum
  // picks 3000. Type 3 works on a quarter of the capacity: 40000 / 4 = 10000, the step stays 10 x
  // 25 = 250, and four steps reach 9000, giving 36000. At 3000 the quarter is 750 and the step 0,
  // which would never get down to 500, so the result is 500 x 4.
  const std::vector<Case> cases = {
      {"other type, 1000 blocks: e 1, f 16", 1, 1000, 100000, 984},
      {"other type, the minimum with U", 1, 1000, 900, 900},
      {"other type, e 8 is 7968", 1, 8000, 100000, 7968},
      {"other type, e 16: f 25", 0, 16000, 100000, 16000 - 400},
      {"other type, e 3 takes f = U and wraps below zero: U", 1, 3500, 3000, 3000},
      {"type 2, 4000 blocks: 3933 - 8", 2, 4000, 100000, 3925},
      {"type 2, e 4: - 19 - 16", 2, 2000, 100000, 2000 - 19 - 16},
      {"type 2, e 1: - 9 twice", 2, 500, 100000, 500 - 18},
      {"type 2, e 32: - 160 twice", 2, 16000, 100000, 16000 - 320},
      {"type 3 steps down by (v / 1000) x 25 until within U", 3, 40000, 9000, 36000},
      {"type 3 within U stays", 3, 40000, 20000, 40000},
      {"type 3 with a step of 0 ends at U", 3, 3000, 500, 2000},
      {"type 3 whose step would pass below zero ends at U", 3, 4040, 0, 0},
  };
  for (const Case& tc : cases)
    EXPECT_EQ(ReduceScanCapacity(tc.flash_type, tc.capacity, tc.usable), tc.expected) << tc.name;
  EXPECT_EQ(ScanStartCapacity(1, 1024), 1000u);
  EXPECT_EQ(ScanStartCapacity(2, 4096), 8000u);
  // The two calls chained: 1024 starts at 1000, and 16 comes off; the limit of 5000 is too high to
  // matter.
  EXPECT_EQ(ReduceScanCapacity(1, ScanStartCapacity(1, 1024), 5000), 984u);
}

}  // namespace
}  // namespace flash
