// The settings check at start: values out of their ranges, USB IDs and serial texts that are no
// hex digits, and files the settings name that cannot be used (a patch file, an ISO image) stop
// the station before a disk is touched, and the refusal names the key and why.
#include "config/settings_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config/load_configuration.h"
#include "config/test_files.h"

namespace config {
namespace {

using config_test::TempFolder;
using config_test::IsoImage;
using config_test::kIsoBlocks;
using config_test::WriteFile;

// The text ends inside [KVD40RB_IIR], so a key appended without a header of its own, such as
// SCAN_GRADE or VID, belongs to that section.
const char kNames[] = "[KVD40RB_IIR]\r\nV_NAME=Falcon\r\nP_NAME=Acme\r\n";

// One piece of settings text and the refusal it must lead to. `name` becomes part of the test's
// name, where GoogleTest takes only letters, digits and underscores.
struct OutOfRange {
  const char* name;
  std::string settings;  // after the names
  const char* key;       // the key the refusal names
  const char* why;       // part of the reason (UTF-8)
};

class SettingsAtStart : public ::testing::TestWithParam<OutOfRange> {
 protected:
  TempFolder folder;
  std::string ini = folder.File("KVD40RB.INI");
};

TEST_P(SettingsAtStart, AValueOutOfItsRangeIsRefusedWithItsKeyAndWhy) {
  const OutOfRange& c = GetParam();
  WriteFile(ini, std::string(kNames) + c.settings);
  StationConfig config;
  const ConfigLoadOutcome outcome = LoadConfiguration(ini, config);
  ASSERT_EQ(outcome.result, ConfigLoadResult::kRefused) << c.settings;
  EXPECT_STREQ(outcome.message, "Input Error!");
  EXPECT_EQ(outcome.refused_key, c.key);
  // Looking for the key with its equals sign makes sure that the detail quotes the setting as it
  // stands in the file and does not merely mention the name.
  EXPECT_NE(outcome.detail.find(std::string(c.key) + "="), std::string::npos) << outcome.detail;
  EXPECT_NE(outcome.detail.find(c.why), std::string::npos) << outcome.detail;
  // A refused load still leaves the values it read in `config`, so checking them directly must
  // find the same refusal. The row text is then put together from the key and the reason.
  const std::optional<SettingRefusal> refusal = CheckSettings(config);
  ASSERT_TRUE(refusal);
  EXPECT_EQ(RefusalRowText(*refusal).ToUtf8Lossy(),
            std::string("参数错误：「") + c.key + "」" + refusal->reason.ToUtf8Lossy());
}

// A number too large for 32 bits is not wrapped: SCAN_GRADE=99999999999999 is read as 2147483647
// and refused with that value in the reason. VID=0x12 has four characters, but x is no hex digit.
// ISO_FILE is refused as not set although the text never mentions it, because AUTORUN=1 and
// FORMAT_TYPE=4 each need an image; the key reported is the one to fill in, not the one that asked
// for it.
INSTANTIATE_TEST_SUITE_P(
    Settings, SettingsAtStart,
    ::testing::Values(
        OutOfRange{"FormatTypeNegative", "[OPERATE]\r\nFORMAT_TYPE=-7\r\n", "FORMAT_TYPE", "须在0到4之间（现为-7）"},
        OutOfRange{"FormatTypeNine", "[OPERATE]\r\nFORMAT_TYPE=9\r\n", "FORMAT_TYPE", "须在0到4之间（现为9）"},
        OutOfRange{"ScanGradeHuge", "SCAN_GRADE=99999999999999\r\n", "SCAN_GRADE",
                   "须在0到3之间（现为2147483647）"},
        OutOfRange{"ScanGradeNegative", "SCAN_GRADE=-1\r\n", "SCAN_GRADE", "须在0到3之间（现为-1）"},
        OutOfRange{"VerifyMode", "[VERIFY]\r\nMODE=9\r\n", "MODE", "须在0到2之间（现为9）"},
        OutOfRange{"DayNegative", "[PRODUCE]\r\nDAY=-1\r\n", "DAY", "不能为负数（现为-1）"},
        OutOfRange{"MonthNegative", "[PRODUCE]\r\nMONTH=-5\r\n", "MONTH", "不能为负数（现为-5）"},
        OutOfRange{"DiskTag", "DISK_TAG=2\r\n", "DISK_TAG", "须在0到1之间（现为2）"},
        OutOfRange{"Autorun", "AUTORUN=3\r\n", "AUTORUN", "须在0到1之间（现为3）"},
        OutOfRange{"SerialMode", "[SYSTEM]\r\nSERIALOPNO=5\r\n", "SERIALOPNO", "须在0到2之间（现为5）"},
        OutOfRange{"CdSizeNegative", "[CAPACITY]\r\nCD1G=-1\r\n", "CD1G", "不能为负数（现为-1）"},
        OutOfRange{"VidNotHex", "VID=ZZZZ\r\n", "VID", "须为1到4位十六进制数字"},
        OutOfRange{"VidWithPrefix", "VID=0x12\r\n", "VID", "须为1到4位十六进制数字"},
        OutOfRange{"PidTooLong", "PID=12345\r\n", "PID", "须为1到4位十六进制数字"},
        OutOfRange{"IncrementingStartNotHex", "[SYSTEM]\r\nSERIALOPNO=2\r\nPREFIXNO=AB\r\nSTARENO=x1\r\n",
                   "STARENO", "只能是十六进制数字"},
        OutOfRange{"AutorunWithoutIso", "AUTORUN=1\r\n", "ISO_FILE", "未设置"},
        OutOfRange{"CdAreaWithoutIso", "[OPERATE]\r\nFORMAT_TYPE=4\r\n", "ISO_FILE", "未设置"},
        OutOfRange{"PatchMissing", "PATCH_FILE=/nonexistent/patch.txt\r\n", "PATCH_FILE", "文件不存在"},
        OutOfRange{"PatchTooShort", "PATCH_FILE=x\r\n", "PATCH_FILE", "不是补丁文件的路径"}),
    [](const ::testing::TestParamInfo<OutOfRange>& info) { return std::string(info.param.name); });

TEST(SettingsCheck, TheEdgesOfEachRangeAndTheSampleSettingsPass) {
  StationConfig config;
  EXPECT_FALSE(CheckSettings(config)) << "the defaults";
  for (std::int32_t v : {0, 4}) {
    config.FORMAT_TYPE = v;
    config.ISO_FILE = {};
    if (v == 4) break;  // a CD-ROM area asks for an image (below)
    EXPECT_FALSE(CheckSettings(config)) << v;
  }
  // The loop leaves FORMAT_TYPE at 4, which would be refused for want of an image and hide the
  // result of the edges set below.
  config.FORMAT_TYPE = 0;
  // The highest values allowed for these three keys: one more in any of them is out of range. They
  // are set together, so a single call has to accept them all.
  config.SCAN_GRADE = 3;
  config.MODE = 2;
  config.SERIALOPNO = 2;
  config.PREFIXNO = platform::GbkText(std::string("QM"));  // a prefix is a text
  config.STARENO = platform::GbkText(std::string("0001"));
  // Four digits and one digit are the longest and the shortest ID allowed, and lower-case digits
  // count as hex too.
  config.VID = platform::GbkText(std::string("ffff"));
  config.PID = platform::GbkText(std::string("1"));
  config.DAY = 0;
  EXPECT_FALSE(CheckSettings(config));
  config.PID = {};
  EXPECT_FALSE(CheckSettings(config)) << "an empty PID takes its default";
}

// What the test puts at the path that the setting names. kCut is an image shorter than the volume
// it describes, and kWhole is a file the station can use.
enum class Plant { kNothing, kFifo, kDevZero, kFolder, kUnreadable, kEmpty, kCut, kWhole };

// A file to plant, the key that names it and the outcome. A null `why` means that the settings
// must be accepted.
struct NamedFile {
  const char* name;
  const char* key;  // ISO_FILE or PATCH_FILE
  Plant plant;
  const char* why;  // part of the reason (UTF-8), or null when accepted
};

class NamedFiles : public ::testing::TestWithParam<NamedFile> {
 protected:
  TempFolder folder;
};

TEST_P(NamedFiles, AFileThatCannotBeUsedStopsTheStation) {
  const NamedFile& c = GetParam();
  const bool iso = std::string(c.key) == "ISO_FILE";
  std::filesystem::path file = folder.path() / (iso ? "cd.iso" : "patch.txt");
  switch (c.plant) {
    case Plant::kNothing: break;
    // Opening a FIFO for reading normally waits until a writer comes, so a check that simply
    // opened the file would hang here. It has to be refused for its type.
    case Plant::kFifo: ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); break;
    // The device can be read without end, so reading it to the end would never finish. The link is
    // followed: the refusal is about the device behind it.
    case Plant::kDevZero: std::filesystem::create_symlink("/dev/zero", file); break;
    case Plant::kFolder: std::filesystem::create_directory(file); break;
    case Plant::kUnreadable:
      if (::geteuid() == 0) {
        // Permission bits do not stop root; /proc/self/mem is a regular file whose first byte
        // no process can read.
        file = "/proc/self/mem";
      } else {
        // The content is good for either key, so the missing read permission is the only thing
        // left to refuse.
        WriteFile(file.string(), iso ? IsoImage(kIsoBlocks, kIsoBlocks * 2048) : "I:0x01");
        ::chmod(file.c_str(), 0);
      }
      break;
    // The same empty file has two outcomes: it passes as a patch file but is refused as an image,
    // since it holds no ISO 9660 volume.
    case Plant::kEmpty: WriteFile(file.string(), ""); break;
    // The volume claims kIsoBlocks blocks of 2048 bytes, 385024 bytes in all, which makes 188
    // blocks. The file stops at 40 * 1024 = 40960 bytes, and the refusal quotes both sizes.
    case Plant::kCut: WriteFile(file.string(), IsoImage(kIsoBlocks, 40 * 1024)); break;
    case Plant::kWhole:
      WriteFile(file.string(), iso ? IsoImage(kIsoBlocks, kIsoBlocks * 2048) : "I:0x01 0x02 T:0x03 C:0x04");
      break;
  }
  const std::string ini = folder.File("KVD40RB.INI");
  // AUTORUN=1 makes the image a required one; PATCH_FILE is checked without such a switch. Both
  // texts continue the section that kNames leaves open.
  WriteFile(ini, std::string(kNames) + (iso ? "AUTORUN=1\r\nISO_FILE=" : "PATCH_FILE=") + file.string() + "\r\n");
  StationConfig config;
  const ConfigLoadOutcome outcome = LoadConfiguration(ini, config);
  // An accepted case ends here, as the checks below look at the key and the detail of a refusal.
  if (c.why == nullptr) {
    EXPECT_EQ(outcome.result, ConfigLoadResult::kAccepted) << outcome.detail;
    return;
  }
  ASSERT_EQ(outcome.result, ConfigLoadResult::kRefused);
  EXPECT_EQ(outcome.refused_key, c.key);
  // The detail has to carry the full path behind the key, so the operator can see which file was
  // meant.
  EXPECT_NE(outcome.detail.find(std::string(c.key) + "=" + file.string()), std::string::npos) << outcome.detail;
  EXPECT_NE(outcome.detail.find(c.why), std::string::npos) << outcome.detail;
}

// Shared by the FIFO, device and folder cases: they are refused with the same reason, whichever
// key names them.
constexpr char kNotRegular[] = "不是普通文件";

// Both keys go through the missing, FIFO, folder and unreadable cases, so neither may have weaker
// checks than the other. Only the image is also judged by its content: the cut file is tried for
// ISO_FILE alone.
INSTANTIATE_TEST_SUITE_P(
    Files, NamedFiles,
    ::testing::Values(NamedFile{"PatchMissing", "PATCH_FILE", Plant::kNothing, "文件不存在"},
                      NamedFile{"PatchFifo", "PATCH_FILE", Plant::kFifo, kNotRegular},
                      NamedFile{"PatchDevZero", "PATCH_FILE", Plant::kDevZero, kNotRegular},
                      NamedFile{"PatchFolder", "PATCH_FILE", Plant::kFolder, kNotRegular},
                      NamedFile{"PatchUnreadable", "PATCH_FILE", Plant::kUnreadable, "无法读取"},
                      NamedFile{"PatchEmpty", "PATCH_FILE", Plant::kEmpty, nullptr},
                      NamedFile{"PatchReadable", "PATCH_FILE", Plant::kWhole, nullptr},
                      NamedFile{"IsoMissing", "ISO_FILE", Plant::kNothing, "文件不存在"},
                      NamedFile{"IsoFifo", "ISO_FILE", Plant::kFifo, kNotRegular},
                      NamedFile{"IsoFolder", "ISO_FILE", Plant::kFolder, kNotRegular},
                      NamedFile{"IsoUnreadable", "ISO_FILE", Plant::kUnreadable, "无法读取"},
                      NamedFile{"IsoEmpty", "ISO_FILE", Plant::kEmpty, "不是ISO 9660映像"},
                      NamedFile{"IsoCut", "ISO_FILE", Plant::kCut, "映像不完整：卷有385024字节，文件只有40960字节"},
                      NamedFile{"IsoWhole", "ISO_FILE", Plant::kWhole, nullptr}),
    [](const ::testing::TestParamInfo<NamedFile>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace config
