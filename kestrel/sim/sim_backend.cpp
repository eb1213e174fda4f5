/*
 * Presents the disk folders of one simulator folder as devices. Enumerate and Open both admit only
 * disks whose padded identifier matches, and Open takes the folder lock before it asks for the
 * controller, so that the channel it returns owns both. Watch passes changes in the root folder to
 * a callback.
 */
#include "kestrel/sim/sim_backend.h"

#include "kestrel/command_codec.h"
#include "kestrel/sim/sim_channel.h"

namespace kestrel::sim {

namespace {

// Whether the description of the disk in `disk_dir` gives identifier `firmware_id`.
bool Carries(const std::filesystem::path& disk_dir, const std::string& firmware_id) {
  std::string error, padded;
  const auto d = CSimController::ReadDescription(disk_dir, error);
  return d && PadFirmwareId(d->ident, padded) && padded == firmware_id;
}

}  // namespace

std::vector<std::string> CSimBackend::Enumerate(const std::string& firmware_id) {
  std::vector<std::string> ids;
  for (auto n : folder_.Plugged())
    if (Carries(folder_.DiskDir(n), firmware_id)) ids.push_back(std::to_string(n));
  return ids;
}

std::unique_ptr<CCommandChannel> CSimBackend::Open(const std::string& id,
                                                   const std::string& firmware_id,
                                                   OpenRefusal& refusal) {
  std::uint64_t n = 0;
  // An id that is no number within 32 bits, or a disk with another identifier, returns null with
  // `refusal` untouched; only a lock held elsewhere fills it in.
  if (!ParseNumber(id, 0xFFFFFFFFu, n)) return nullptr;
  const auto number = static_cast<std::uint32_t>(n);
  if (!Carries(folder_.DiskDir(number), firmware_id)) return nullptr;
  std::string error;
  CFolderLock::Outcome outcome = CFolderLock::Outcome::kFailed;
  auto lock = CFolderLock::Take(folder_.DiskDir(number), outcome);
  if (outcome == CFolderLock::Outcome::kHeldElsewhere) {
    if (auto d = CSimController::ReadDescription(folder_.DiskDir(number), error)) {
      // ReadDescription does not set the number, so it is filled in from the id before Name() is
      // asked for.
      d->number = number;
      refusal.held_elsewhere = true;
      refusal.name = d->Name();
      refusal.firmware_id = d->ident;
    }
    return nullptr;
  }
  if (!lock) return nullptr;
  auto controller = folder_.Open(number, error);
  // Returning here destroys `lock` too, so an unplugged disk is not kept locked.
  if (!controller || !controller->Plugged()) return nullptr;
  return std::make_unique<CSimChannel>(std::move(controller), std::move(lock));
}

std::string CSimBackend::Key(const std::string& id) const {
  return (folder_.Root() / (kDiskFolderPrefix + id)).string();
}

bool CSimBackend::Watch(Notify notify) {
  // Serialises starting and stopping the watcher; an empty `notify` means stop and always
  // succeeds.
  std::lock_guard lock(watch_mutex_);
  if (!notify) {
    watcher_.Stop();
    return true;
  }
  return watcher_.Start(folder_.Root(), std::move(notify));
}

}  // namespace kestrel::sim
