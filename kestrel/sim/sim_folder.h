// The simulator's folder: one sub-folder per simulated disk ("disk-N", numbers never reused)
// and a plug marker "plugged-N" for every plugged disk, whose creation and removal are what a
// running station is notified of. Several processes may use the folder at once: a disk
// folder is built under a temporary name and renamed into place whole.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestrel/sim/disk_description.h"
#include "kestrel/sim/sim_controller.h"

namespace kestrel::sim {

struct FolderEntry {
  std::uint32_t number = 0;
  std::optional<DiskDescription> description;  // absent: the entry is damaged
  std::string damage;                          // what is wrong with a damaged entry
  bool plugged = false;
  bool write_protect = false;
  bool dead = false;  // stopped answering
  std::uint64_t commands = 0;  // command blocks the controller has received since its last plugging
  std::uint64_t device_us = 0;  // device time the model charged for every command, in us
  std::uint64_t bus_us = 0;     // bus time of every command: the share of its bus the disk took
};

class CSimFolder {
 public:
  explicit CSimFolder(std::filesystem::path root) : root_(std::move(root)) {}

  const std::filesystem::path& Root() const { return root_; }
  std::filesystem::path DiskDir(std::uint32_t number) const;
  std::filesystem::path PlugMarker(std::uint32_t number) const;

  // Makes a new disk from `d` (its number is chosen here) and plugs it; its number, or 0
  // with `error` set.
  std::uint32_t Plug(DiskDescription d, std::string& error);
  // Takes a disk away: open handles stop answering at once. False when there is no such disk.
  bool Unplug(std::uint32_t number, std::string& error);
  // Takes a disk away (when plugged) and plugs it again, as pulling and re-inserting it: the
  // controller starts afresh (mode 3, answering again) and handles opened before stay silent.
  bool Replug(std::uint32_t number, std::string& error);
  bool SetWriteProtect(std::uint32_t number, bool on, std::string& error);

  // Every disk of the folder, by number; damaged entries included.
  std::vector<FolderEntry> List() const;
  // The numbers of the plugged disks, ascending.
  std::vector<std::uint32_t> Plugged() const;

  // The controller of a disk, or null with `error` when it does not exist or is damaged.
  std::shared_ptr<CSimController> Open(std::uint32_t number, std::string& error) const;

 private:
  bool CreateMarker(std::uint32_t number, std::string& error) const;

  std::filesystem::path root_;
};

}  // namespace kestrel::sim
