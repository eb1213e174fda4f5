// Test scaffolding for the sg backend: a sysfs tree of files in a temporary folder, and a
// device at the backend's one seam (the SG_IO request) that hands every request to a
// simulated controller, so that every byte the backend would send to a real disk is judged
// by the firmware model.
#pragma once

#include <gtest/gtest.h>
#include <scsi/sg.h>
#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>

#include "kestrel/command_codec.h"
#include "kestrel/sg/sense_data.h"
#include "kestrel/sg/sg_device.h"
#include "kestrel/sg/sg_io_request.h"
#include "kestrel/sim/sim_channel.h"
#include "platform/system.h"

namespace kestrel_sg_test {

namespace fs = std::filesystem;

// A temporary folder removed at the end.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (platform::TempDirectory() / "kestrel-sg-XXXXXX").string();
    if (::mkdtemp(pattern.data())) path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

// One SCSI device of the tree.
struct FakeScsiDevice {
  std::string sg;            // "sg2"
  std::string block;         // "sdb", "sr0", or "" for none
  int type = 0;              // peripheral type
  bool usb = true;
  bool removable = true;
  std::string vendor = "QM7140SE";
  std::string model = "CRAUTO  RuzUD202";
  int max_hw_sectors_kb = 512;
};

// Writes the tree the kernel shows under /sys for these devices: the device folders under
// devices/ (below a USB bus or a SATA port) and class/scsi_generic/sgN as links to them.
inline void WriteSysfs(const fs::path& root, const std::vector<FakeScsiDevice>& devices) {
  int host = 0;
  for (const auto& d : devices) {
    const std::string h = std::to_string(host++);
    const std::string hctl = h + ":0:0:0";
    const fs::path parent = d.usb ? root / "devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0"
                                  : root / "devices/pci0000:00/0000:00:17.0/ata1";
    const fs::path dev = parent / ("host" + h) / ("target" + h + ":0:0") / hctl;
    fs::create_directories(dev / "scsi_generic" / d.sg);
    std::ofstream(dev / "type") << d.type << "\n";
    std::ofstream(dev / "vendor") << d.vendor << "\n";
    std::ofstream(dev / "model") << d.model << "\n";
    std::ofstream(dev / "scsi_generic" / d.sg / "dev") << "21:" << d.sg.substr(2) << "\n";
    fs::create_symlink("../..", dev / "scsi_generic" / d.sg / "device");
    if (!d.block.empty()) {
      fs::create_directories(dev / "block" / d.block);
      std::ofstream(dev / "block" / d.block / "removable") << (d.removable ? 1 : 0) << "\n";
      fs::create_directories(dev / "block" / d.block / "queue");
      std::ofstream(dev / "block" / d.block / "queue/max_hw_sectors_kb") << d.max_hw_sectors_kb << "\n";
    }
    fs::create_directories(root / "class/scsi_generic");
    fs::create_symlink(fs::relative(dev / "scsi_generic" / d.sg, root / "class/scsi_generic"),
                       root / "class/scsi_generic" / d.sg);
  }
}

// The sense data a device writes, in one of the two formats.
enum class SenseFormat { kFixed, kDescriptor };

// A simulated disk behind the seam. It checks each request as the sg driver does before
// anything reaches the device, then lets the controller answer and writes the answer back
// into the header as the driver would. `refused_opcodes` are refused by the driver (no raw
// I/O rights); `unknown_opcodes` reach a device that does not know them (another firmware).
class CSimSgDevice final : public kestrel::sg::CSgDevice {
 public:
  CSimSgDevice(std::shared_ptr<kestrel::sim::CSimController> controller, SenseFormat format,
               std::set<std::uint8_t> refused_opcodes = {},
               std::set<std::uint8_t> unknown_opcodes = {})
      : channel_(std::move(controller)), format_(format), refused_(std::move(refused_opcodes)),
        unknown_(std::move(unknown_opcodes)) {}

  int Submit(sg_io_hdr_t& hdr) override {
    using namespace kestrel;
    ++requests_;
    if (hdr.interface_id != 'S' || !hdr.cmdp || hdr.cmd_len < 6 || hdr.cmd_len > kMaxCommandBlock ||
        hdr.timeout == 0)
      return EINVAL;
    if (refused_.count(hdr.cmdp[0])) return EPERM;  // as the driver's command filter does
    DataDirection direction = DataDirection::kNone;
    switch (hdr.dxfer_direction) {
      case SG_DXFER_NONE:
        if (hdr.dxfer_len != 0) return EINVAL;
        break;
      case SG_DXFER_TO_DEV:
        direction = DataDirection::kToDevice;
        break;
      case SG_DXFER_FROM_DEV:
        direction = DataDirection::kToHost;
        break;
      default:
        return EINVAL;
    }
    if (direction != DataDirection::kNone && (hdr.dxfer_len == 0 || !hdr.dxferp)) return EINVAL;
    CommandBlock block;
    if (!MakeCommandBlock({hdr.cmdp, hdr.cmd_len}, block)) return EINVAL;
    last_timeout_ = hdr.timeout;
    largest_transfer_ = std::max(largest_transfer_, hdr.dxfer_len);

    CommandResult r;
    if (unknown_.count(hdr.cmdp[0])) {
      r.delivered = true;
      r.sense_key = kSenseIllegalRequest;
      r.asc = kAscInvalidOpcode;
    } else {
      r = channel_.Carry(block, direction, {static_cast<std::uint8_t*>(hdr.dxferp), hdr.dxfer_len});
    }
    hdr.status = hdr.masked_status = 0;
    hdr.sb_len_wr = 0;
    hdr.host_status = hdr.driver_status = 0;
    hdr.resid = 0;
    if (!r.delivered) {
      // No answer within the time-out: the driver gives the command up.
      hdr.host_status = kestrel::sg::kHostTimeOut;
      hdr.duration = hdr.timeout;
      return 0;
    }
    hdr.status = r.status;
    hdr.masked_status = static_cast<unsigned char>(r.status >> 1);
    hdr.resid = static_cast<int>(hdr.dxfer_len - std::min<std::uint32_t>(r.transferred, hdr.dxfer_len));
    if (r.status == kStatusCheckCondition) {
      std::uint8_t sense[18] = {};
      std::size_t length = 0;
      if (format_ == SenseFormat::kFixed) {
        sense[0] = 0x70;
        sense[2] = r.sense_key;
        sense[7] = 10;
        sense[12] = r.asc;
        length = 18;
      } else {
        sense[0] = 0x72;
        sense[1] = r.sense_key;
        sense[2] = r.asc;
        length = 8;
      }
      hdr.sb_len_wr = static_cast<unsigned char>(std::min<std::size_t>(length, hdr.mx_sb_len));
      if (hdr.sbp) std::memcpy(hdr.sbp, sense, hdr.sb_len_wr);
      hdr.driver_status = kestrel::sg::kDriverSense;
    }
    return 0;
  }

  unsigned requests_ = 0;
  unsigned last_timeout_ = 0;
  unsigned largest_transfer_ = 0;

 private:
  kestrel::sim::CSimChannel channel_;  // the simulator's own path to its controller
  SenseFormat format_;
  std::set<std::uint8_t> refused_;
  std::set<std::uint8_t> unknown_;
};

}  // namespace kestrel_sg_test
