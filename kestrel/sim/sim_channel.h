// A command channel to one simulated disk: hands every block to the disk's controller.
#pragma once

#include <memory>

#include "kestrel/command_channel.h"
#include "kestrel/sim/folder_lock.h"
#include "kestrel/sim/sim_controller.h"

namespace kestrel::sim {

class CSimChannel final : public CCommandChannel {
 public:
  // A channel for the current plugging of the disk, holding the disk for this process with
  // `lock` (none: a channel that holds nothing, as the sg tests' stand-in for a node).
  explicit CSimChannel(std::shared_ptr<CSimController> controller,
                       std::shared_ptr<CFolderLock> lock = nullptr)
      : controller_(std::move(controller)),
        lock_(std::move(lock)),
        insertion_(controller_->Insertion()) {}

  CommandResult Carry(const CommandBlock& block, DataDirection direction,
                      std::span<std::uint8_t> data) override {
    return controller_->Execute(block, direction, data, insertion_);
  }
  std::string Name() const override { return controller_->Description().Name(); }
  bool Current() const override {
    return controller_->Plugged() && controller_->Insertion() == insertion_;
  }

 private:
  std::shared_ptr<CSimController> controller_;
  std::shared_ptr<CFolderLock> lock_;
  const std::uint32_t insertion_;
};

}  // namespace kestrel::sim
