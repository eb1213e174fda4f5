// The disks behind the sg driver's nodes, as sysfs describes them:
//   <sysfs>/class/scsi_generic/sgN/device        the SCSI device (H:C:T:L) of node sgN
//   .../device/type                             peripheral type (0: direct-access disk)
//   .../device/block/sdX/                       the disk's block device
//   .../device/block/sdX/removable              1 for removable media
//   .../device/block/sdX/queue/max_hw_sectors_kb  the most one command may move, in KiB
//   .../device/vendor, .../device/model         INQUIRY's vendor and product fields
// A device whose path runs through a USB device (a folder "usbN") is a USB disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kestrel::sg {

inline constexpr const char* kScsiGenericClass = "class/scsi_generic";
// Peripheral device type of a direct-access block device.
inline constexpr int kScsiTypeDisk = 0;

struct SgDisk {
  std::string sg_name;         // "sg2"
  std::string block_name;      // "sdb": the name by which the operator finds the disk
  std::filesystem::path node;  // the sg node, "/dev/sg2"
  bool usb = false;
  bool removable = false;
  std::string vendor, model;   // as sysfs reports them (not used for matching)
  std::uint64_t max_transfer = 0;  // bytes one command may move; 0: unknown
  std::filesystem::path sysfs_link;   // <sysfs>/class/scsi_generic/sgN/device
  std::filesystem::path scsi_device;  // where it led when read: the SCSI device of this plugging
};

// The SCSI device the node's sysfs link leads to now (empty when the node is gone); a disk
// plugged again gets a new one, whatever node name it is given.
std::filesystem::path ScsiDeviceOf(const std::filesystem::path& sysfs_link);

// The 24-character firmware identifier that INQUIRY's vendor and product fields give, from
// sysfs (the fields padded with blanks).
std::string FirmwareIdOf(const SgDisk& disk);

// The disk of node `sg_name`; no value when the node is gone or is no sd disk.
std::optional<SgDisk> ReadSgDisk(const std::filesystem::path& sysfs_root,
                                 const std::filesystem::path& dev_root, const std::string& sg_name);

// Every sd disk that has an sg node, ordered by node number.
std::vector<SgDisk> ListSgDisks(const std::filesystem::path& sysfs_root,
                                const std::filesystem::path& dev_root);

// Whether the station may look at a disk at all: USB disks and disks with removable media.
// Fixed disks of the machine itself are never opened.
bool IsStationCandidate(const SgDisk& disk);

// The number of an sg node's name ("sg12" -> 12); no value for another name.
std::optional<std::uint32_t> SgNumber(const std::string& sg_name);

}  // namespace kestrel::sg
