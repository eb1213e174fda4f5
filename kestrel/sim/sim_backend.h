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

  std::vector<std::string> Enumerate(const std::string& firmware_id) override;
  // Reads the disk's description first: a disk with another identifier is left alone, its
  // folder lock never taken. Then takes the folder lock: a disk another station holds is
  // described from its description file and never opened.
  std::unique_ptr<CCommandChannel> Open(const std::string& id, const std::string& firmware_id,
                                        OpenRefusal& refusal) override;
  using CDeviceBackend::Open;
  std::string Key(const std::string& id) const override;
  bool Watch(Notify notify) override;

 private:
  CSimFolder folder_;
  std::mutex watch_mutex_;
  CFolderWatcher watcher_;
};

}  // namespace kestrel::sim
