// A command channel to one real disk: every block goes to the disk's sg node as one SG_IO
// request with its own time-out.
#pragma once

#include <memory>
#include <mutex>

#include "kestrel/command_channel.h"
#include "kestrel/sg/sg_device.h"
#include "kestrel/sg/sysfs_disks.h"

namespace kestrel::sg {

class CSgChannel final : public CCommandChannel {
 public:
  CSgChannel(std::unique_ptr<CSgDevice> device, SgDisk disk)
      : device_(std::move(device)), disk_(std::move(disk)) {}

  // Not delivered when the request cannot be made or the driver refuses it; a refusal for
  // want of raw I/O rights is reported on the debug output, once per node. A sector transfer
  // larger than the host adapter moves at once goes as several commands; any other block
  // with such a data phase is refused and reported. Once a request has timed out the disk is
  // given up: every later block fails at once, as on a disk that was pulled out (the kernel
  // resets a timed-out USB disk, which then looks alive while its firmware stays silent, and
  // each further block would wait out its whole time-out).
  CommandResult Carry(const CommandBlock& block, DataDirection direction,
                      std::span<std::uint8_t> data) override;
  std::string Name() const override { return disk_.block_name; }
  std::string Node() const override { return "/dev/" + disk_.block_name; }
  // The node still leads to the SCSI device it led to when it was opened.
  bool Current() const override {
    return !disk_.scsi_device.empty() && ScsiDeviceOf(disk_.sysfs_link) == disk_.scsi_device;
  }

  const SgDisk& Disk() const { return disk_; }

 private:
  CommandResult CarryOne(const CommandBlock& block, DataDirection direction,
                         std::span<std::uint8_t> data);

  std::mutex mutex_;  // one request at a time per disk
  bool given_up_ = false;  // under mutex_
  std::unique_ptr<CSgDevice> device_;
  const SgDisk disk_;
};

}  // namespace kestrel::sg
