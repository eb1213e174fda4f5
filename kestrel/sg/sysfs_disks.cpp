/*
 * Reads sysfs to find the sd disks behind sg nodes. ListSgDisks gathers and sorts the node names,
 * then hands each to ReadSgDisk, which drops nodes that are no direct-access disk or have no sd
 * block device. FirmwareIdOf and IsStationCandidate work on the finished SgDisk alone, while
 * ScsiDeviceOf resolves the link anew at each call.
 */
#include "kestrel/sg/sysfs_disks.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <system_error>

namespace kestrel::sg {

namespace fs = std::filesystem;

namespace {

// The first line of a sysfs attribute, without the line end; no value when unreadable.
std::optional<std::string> ReadAttribute(const fs::path& file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  std::string line;
  std::getline(in, line);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

bool AllDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

// A folder "usb1", "usb2" ... on the device's path: the root hub of a USB bus.
bool RunsThroughUsb(const fs::path& device) {
  std::error_code ec;
  // The usbN folder shows only in the resolved path, not in the class path that leads to the
  // device.
  const fs::path real = fs::canonical(device, ec);
  if (ec) return false;
  for (const auto& part : real) {
    const std::string s = part.string();
    if (s.size() > 3 && s.compare(0, 3, "usb") == 0 && AllDigits(std::string_view(s).substr(3)))
      return true;
  }
  return false;
}

}  // namespace

std::optional<std::uint32_t> SgNumber(const std::string& sg_name) {
  // Twelve characters leave at most ten digits, which stoull can hold; the check against
  // UINT32_MAX then turns away names such as sg4294967296.
  if (sg_name.size() < 3 || sg_name.size() > 12 || sg_name.compare(0, 2, "sg") != 0 ||
      !AllDigits(std::string_view(sg_name).substr(2)))
    return std::nullopt;
  const unsigned long long n = std::stoull(sg_name.substr(2));
  if (n > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(n);
}

std::optional<SgDisk> ReadSgDisk(const fs::path& sysfs_root, const fs::path& dev_root,
                                 const std::string& sg_name) {
  // Checking the name first also keeps separators and ".." out of the paths built from it.
  if (!SgNumber(sg_name)) return std::nullopt;
  const fs::path device = sysfs_root / kScsiGenericClass / sg_name / "device";
  const auto type = ReadAttribute(device / "type");
  // At most three digits, so stoi cannot go out of range.
  if (!type || !AllDigits(*type) || type->size() > 3 || std::stoi(*type) != kScsiTypeDisk)
    return std::nullopt;

  SgDisk disk;
  std::error_code ec;
  for (fs::directory_iterator it(device / "block", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() > 2 && name.compare(0, 2, "sd") == 0) {
      disk.block_name = name;
      break;
    }
  }
  if (disk.block_name.empty()) return std::nullopt;
  disk.sg_name = sg_name;
  disk.node = dev_root / sg_name;
  disk.usb = RunsThroughUsb(device);
  // A missing attribute has no value, which compares unequal to "1": the disk counts as not
  // removable.
  disk.removable = ReadAttribute(device / "block" / disk.block_name / "removable") == "1";
  // Fewer than 12 digits keep the product with 1024 within 64 bits; 120 KiB become 122880 bytes.
  // Without a usable value max_transfer stays 0.
  if (const auto kb = ReadAttribute(device / "block" / disk.block_name / "queue/max_hw_sectors_kb");
      kb && AllDigits(*kb) && kb->size() < 12)
    disk.max_transfer = std::stoull(*kb) * 1024;
  disk.vendor = ReadAttribute(device / "vendor").value_or("");
  disk.model = ReadAttribute(device / "model").value_or("");
  disk.sysfs_link = device;
  // Kept as the reference that CSgChannel::Current compares with a fresh ScsiDeviceOf.
  disk.scsi_device = ScsiDeviceOf(device);
  return disk;
}

fs::path ScsiDeviceOf(const fs::path& sysfs_link) {
  std::error_code ec;
  fs::path real = fs::canonical(sysfs_link, ec);
  return ec ? fs::path() : real;
}

std::string FirmwareIdOf(const SgDisk& disk) {
  // Cutting and padding put the model at index 8 whatever the vendor's length: a vendor of three
  // characters gets five blanks.
  std::string vendor = disk.vendor.substr(0, 8), model = disk.model.substr(0, 16);
  vendor.resize(8, ' ');
  model.resize(16, ' ');
  return vendor + model;
}

std::vector<SgDisk> ListSgDisks(const fs::path& sysfs_root, const fs::path& dev_root) {
  std::vector<std::pair<std::uint32_t, std::string>> names;
  std::error_code ec;
  for (fs::directory_iterator it(sysfs_root / kScsiGenericClass, ec), end; !ec && it != end;
       it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (const auto n = SgNumber(name)) names.emplace_back(*n, std::move(name));
  }
  // Sorting on the number puts sg2 before sg10, which sorting on the name would reverse.
  std::sort(names.begin(), names.end());
  std::vector<SgDisk> disks;
  // A disk may vanish after its name was gathered; ReadSgDisk then gives no value and the disk is
  // left out.
  for (const auto& [n, name] : names)
    if (auto disk = ReadSgDisk(sysfs_root, dev_root, name)) disks.push_back(std::move(*disk));
  return disks;
}

bool IsStationCandidate(const SgDisk& disk) { return disk.usb || disk.removable; }

}  // namespace kestrel::sg
