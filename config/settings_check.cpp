/*
 * Tests a configuration against fixed limits and against the files it names, and turns the first
 * violation into a refusal the operator can read. CheckSettings walks the integer ranges, then the
 * USB IDs, the serial start, the patch file and the ISO image, so the tests in memory come before
 * those that open files. The functions that find a problem return its reason in GBK, or no value
 * when the input is acceptable, and Refuse joins that reason with the key and its present value.
 * Nothing is cached, so a verdict describes the files as they were during the call.
 */
#include "config/settings_check.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>

#include "config/reserved_names.h"
#include "platform/regular_file.h"

namespace config {
namespace {

using platform::GbkText;

GbkText Number(std::int64_t value) { return GbkText(std::to_string(value)); }

// The primary volume descriptor of an ISO 9660 image: at logical sector 16 of 2048 bytes.
constexpr std::uint64_t kIsoDescriptorOffset = 16 * 2048;
// With the offset of 32768 the read covers bytes 32768 to 34815, so a file shorter than 34816
// bytes cannot pass as an image.
constexpr std::size_t kIsoDescriptorBytes = 2048;
constexpr std::uint8_t kIsoPrimaryDescriptor = 1;
constexpr char kIsoStandardId[] = "CD001";
constexpr std::size_t kIsoStandardIdOffset = 1;
constexpr std::size_t kIsoVolumeBlocksOffset = 80;  // both-endian 32-bit, little-endian first
constexpr std::size_t kIsoBlockSizeOffset = 128;    // both-endian 16-bit, little-endian first

// Builds the number byte by byte, so neither the host's byte order nor the alignment of p matters;
// p must have four readable bytes. The bytes 10 27 00 00 (hex) give 0x2710, which is 10000.
std::uint32_t Le32(const std::uint8_t* p) {
  return p[0] | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}

// Why a file named by the settings cannot be read; no value when `file` is open.
std::optional<GbkText> OpenProblem(const platform::RegularFile& file) {
  switch (file.refusal()) {
    case platform::FileRefusal::kNone: return std::nullopt;
    case platform::FileRefusal::kMissing: return QM_GBK("文件不存在");
    case platform::FileRefusal::kNotRegular:
    case platform::FileRefusal::kLink: return QM_GBK("不是普通文件（文件夹、设备或管道）");
    case platform::FileRefusal::kTooLarge: return QM_GBK("文件太大");
    case platform::FileRefusal::kUnreadable: break;
  }
  // The system's error text may have no GBK form; the reason then ends after the colon.
  return QM_GBK("无法读取：") + GbkText::FromUtf8(std::strerror(file.error())).value_or(GbkText());
}

// Both limits belong to the range. The key must be an integer key, because CheckSettings reads the
// value through int_field, which is null for a text key.
struct IntRange {
  ConfigKey key;
  std::int32_t low;
  std::int32_t high;
};

// Also serves as a marker: no 32-bit value can exceed it, so RangeProblem words such a range as
// "not negative" and names no upper limit.
constexpr std::int32_t kNoUpperLimit = std::numeric_limits<std::int32_t>::max();

// The integer settings whose value decides what a disk gets, with their ranges, in reading
// order.
constexpr std::array kIntRanges = {
    IntRange{ConfigKey::SETCapacity, 0, 1},   IntRange{ConfigKey::CD128M, 0, kNoUpperLimit},
    IntRange{ConfigKey::CD256M, 0, kNoUpperLimit}, IntRange{ConfigKey::CD512M, 0, kNoUpperLimit},
    IntRange{ConfigKey::CD1G, 0, kNoUpperLimit},   IntRange{ConfigKey::CD2G, 0, kNoUpperLimit},
    IntRange{ConfigKey::CD4G, 0, kNoUpperLimit},   IntRange{ConfigKey::F128M, 0, kNoUpperLimit},
    IntRange{ConfigKey::F256M, 0, kNoUpperLimit},  IntRange{ConfigKey::F512M, 0, kNoUpperLimit},
    IntRange{ConfigKey::F1G, 0, kNoUpperLimit},    IntRange{ConfigKey::F2G, 0, kNoUpperLimit},
    IntRange{ConfigKey::F4G, 0, kNoUpperLimit},    IntRange{ConfigKey::FORMAT_TYPE, 0, 4},
    IntRange{ConfigKey::SCAN_GRADE, 0, 3},         IntRange{ConfigKey::DISK_TAG, 0, 1},
    IntRange{ConfigKey::AUTORUN, 0, 1},            IntRange{ConfigKey::SERIALOPNO, 0, 2},
    IntRange{ConfigKey::MONTH, 0, kNoUpperLimit},  IntRange{ConfigKey::DAY, 0, kNoUpperLimit},
    IntRange{ConfigKey::MODE, 0, 2},
};

std::optional<GbkText> RangeProblem(const IntRange& r, std::int32_t value) {
  if (value >= r.low && value <= r.high) return std::nullopt;
  if (r.high == kNoUpperLimit) return QM_GBK("不能为负数（现为") + Number(value) + QM_GBK("）");
  return QM_GBK("须在") + Number(r.low) + QM_GBK("到") + Number(r.high) + QM_GBK("之间（现为") +
         Number(value) + QM_GBK("）");
}

// The kind decides which member pointer is used, since the other one in the table entry is null.
// The value is for display only, so a lossy conversion of the text is enough.
SettingRefusal Refuse(const StationConfig& config, ConfigKey key, GbkText reason) {
  const ConfigKeyInfo& info = KeyInfo(key);
  std::string value = info.kind == ConfigValueKind::kInt ? std::to_string(config.*info.int_field)
                                                         : (config.*info.text_field).ToUtf8Lossy();
  return {info.key, std::move(value), std::move(reason)};
}

}  // namespace

std::optional<GbkText> UsbIdProblem(const GbkText& text) {
  // The empty test is needed because HexTextProblem accepts an empty text. "12345" fails on its
  // length and "12G4" on the G.
  if (text.empty() || text.size() > kMaxUsbIdDigits || HexTextProblem(text)) return QM_GBK("须为1到4位十六进制数字");
  return std::nullopt;
}

// Upper-casing first lets 'a' to 'f' pass the test for 'A' to 'F'. Blanks are not trimmed, so a
// blank is refused, as is a double-byte character at its first byte. Length is left to the caller.
std::optional<GbkText> HexTextProblem(const GbkText& text) {
  const GbkText upper = GbkUpperCase(text);
  for (char ch : upper.bytes()) {
    if (!(ch >= '0' && ch <= '9') && !(ch >= 'A' && ch <= 'F')) return QM_GBK("只能是十六进制数字");
  }
  return std::nullopt;
}

std::optional<GbkText> IsoFileProblem(const GbkText& path) {
  if (path.empty()) return QM_GBK("未设置");
  const platform::RegularFile in(path.bytes(), platform::kAnySize, platform::Links::kFollow);
  if (std::optional<GbkText> why = OpenProblem(in)) return why;
  std::array<std::uint8_t, kIsoDescriptorBytes> pvd{};
  const std::int64_t got = in.ReadAt(kIsoDescriptorOffset, pvd);
  // A negative count is a failed read and is reported as one; a short count goes on to the
  // descriptor test and is refused there.
  if (got < 0) return OpenProblem(in).value_or(QM_GBK("无法读取"));
  // The count is compared first, so a partly filled buffer is never taken for a descriptor. Five
  // bytes are compared because the terminating zero of kIsoStandardId is not part of the
  // identifier in the image.
  const bool primary = got == static_cast<std::int64_t>(pvd.size()) && pvd[0] == kIsoPrimaryDescriptor &&
                       std::memcmp(pvd.data() + kIsoStandardIdOffset, kIsoStandardId, 5) == 0;
  if (!primary) return QM_GBK("不是ISO 9660映像（") + Number(static_cast<std::int64_t>(in.size())) + QM_GBK("字节）");
  // The block count is widened to 64 bits before multiplying: 2097152 blocks of 2048 bytes make
  // 4294967296 bytes, one more than 32 bits can hold.
  const std::uint64_t volume = std::uint64_t{Le32(pvd.data() + kIsoVolumeBlocksOffset)} *
                               (pvd[kIsoBlockSizeOffset] | (pvd[kIsoBlockSizeOffset + 1] << 8));
  // A file longer than its volume is accepted; only missing bytes make the image incomplete.
  if (volume > in.size()) {
    return QM_GBK("映像不完整：卷有") + Number(static_cast<std::int64_t>(volume)) + QM_GBK("字节，文件只有") +
           Number(static_cast<std::int64_t>(in.size())) + QM_GBK("字节");
  }
  return std::nullopt;
}

std::optional<GbkText> PatchFileProblem(const GbkText& path) {
  // An empty path is refused here too, so CheckSettings calls this only when PATCH_FILE is set.
  if (path.size() < kMinPatchPathLength) return QM_GBK("不是补丁文件的路径");
  const platform::RegularFile in(path.bytes(), platform::kAnySize, platform::Links::kFollow);
  if (std::optional<GbkText> why = OpenProblem(in)) return why;
  // Reading one byte shows that the file can be read as well as opened. Only a negative count is
  // refused.
  std::array<std::uint8_t, 1> first{};
  if (in.ReadAt(0, first) < 0) return OpenProblem(in).value_or(QM_GBK("无法读取"));
  return std::nullopt;
}

bool WantsIsoImage(const StationConfig& config) {
  constexpr std::int32_t kFormatTypeCdRom = 4;
  return config.FORMAT_TYPE == kFormatTypeCdRom || config.AUTORUN == 1;
}

std::optional<SettingRefusal> CheckSettings(const StationConfig& config) {
  for (const IntRange& r : kIntRanges) {
    if (auto why = RangeProblem(r, config.*KeyInfo(r.key).int_field)) return Refuse(config, r.key, *why);
  }
  // An empty USB ID takes its default; any other must be the number the device gets.
  for (ConfigKey key : {ConfigKey::VID, ConfigKey::PID}) {
    const GbkText& id = config.*KeyInfo(key).text_field;
    if (!id.empty()) {
      if (auto why = UsbIdProblem(id)) return Refuse(config, key, *why);
    }
  }
  // The incrementing serial counts on from STARENO read as a hex number; the prefix and the
  // fixed serial go to the device as the texts they are.
  if (config.SERIALOPNO == 2) {
    // STARENO is tested in this mode alone, so a leftover text in it does not stop production in
    // modes 0 and 1. An empty STARENO passes.
    if (auto why = HexTextProblem(config.STARENO)) return Refuse(config, ConfigKey::STARENO, *why);
  }
  if (!config.PATCH_FILE.empty()) {
    if (auto why = PatchFileProblem(config.PATCH_FILE)) return Refuse(config, ConfigKey::PATCH_FILE, *why);
  }
  if (WantsIsoImage(config)) {
    // Unlike an empty PATCH_FILE, an empty ISO_FILE is refused once an image is wanted; otherwise
    // its path is not looked at.
    if (auto why = IsoFileProblem(config.ISO_FILE)) return Refuse(config, ConfigKey::ISO_FILE, *why);
  }
  return std::nullopt;
}

GbkText RefusalRowText(const SettingRefusal& refusal) {
  return QM_GBK("参数错误：「") + GbkText(refusal.key) + QM_GBK("」") + refusal.reason;
}

// FORMAT_TYPE holding 9 gives "FORMAT_TYPE=9 stops production: 须在0到4之间（现为9）".
std::string RefusalLine(const SettingRefusal& refusal) {
  return refusal.key + "=" + refusal.value + " stops production: " + refusal.reason.ToUtf8Lossy();
}

}  // namespace config
