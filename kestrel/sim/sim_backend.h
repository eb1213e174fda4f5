// The simulator backend: the disks plugged in one simulator folder.
#pragma once

#include <filesystem>
#include <mutex>

#include "kestrel/device_backend.h"
#include "kestrel/sim/folder_watcher.h"
#include "kestrel/sim/sim_folder.h"

namespace kestrel::sim {

class CSimBackend final : public CDeviceBackend {
 public:
  explicit CSimBackend(std::filesystem::path folder) : folder_(std::move(folder)) {}

  std::vector<std::string> Enumerate() override;
  // Takes the disk's folder lock first: a disk another station holds is described from its
  // description file and never opened.
  std::unique_ptr<CCommandChannel> Open(const std::string& id, OpenRefusal& refusal) override;
  using CDeviceBackend::Open;
  std::string Key(const std::string& id) const override;
  bool Watch(Notify notify) override;

 private:
  CSimFolder folder_;
  std::mutex watch_mutex_;
  CFolderWatcher watcher_;
};

}  // namespace kestrel::sim
