// A command channel to one simulated disk: hands every block to the disk's controller.
#pragma once

#include <memory>

#include "kestrel/command_channel.h"
#include "kestrel/sim/sim_controller.h"

namespace kestrel::sim {

class CSimChannel final : public CCommandChannel {
 public:
  // A channel for the current plugging of the disk.
  explicit CSimChannel(std::shared_ptr<CSimController> controller)
      : controller_(std::move(controller)), insertion_(controller_->State().Insertion().load()) {}

  CommandResult Carry(const CommandBlock& block, DataDirection direction,
                      std::span<std::uint8_t> data) override {
    return controller_->Execute(block, direction, data, insertion_);
  }
  std::string Name() const override { return controller_->Description().Name(); }

 private:
  std::shared_ptr<CSimController> controller_;
  const std::uint32_t insertion_;
};

}  // namespace kestrel::sim
