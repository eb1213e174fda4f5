/*
 * Finds candidate disks by firmware identifier and opens one as a command channel. Enumerate and
 * Open each fetch the sg system and read sysfs for themselves, so nothing is carried from one to
 * the other but the node name.
 */
#include "kestrel/sg/sg_backend.h"

#include <cerrno>

#include "kestrel/sg/access_messages.h"
#include "kestrel/sg/sg_channel.h"
#include "kestrel/sg/sg_node.h"
#include "kestrel/sg/sysfs_disks.h"

namespace kestrel::sg {

std::vector<std::string> CSgBackend::Enumerate(const std::string& firmware_id) {
  const SgSystem s = System();
  std::vector<std::string> ids;
  for (const auto& disk : ListSgDisks(s.sysfs_root, s.dev_root))
    if (IsStationCandidate(disk) && FirmwareIdOf(disk) == firmware_id) ids.push_back(disk.sg_name);
  return ids;
}

std::unique_ptr<CCommandChannel> CSgBackend::Open(const std::string& id,
                                                  const std::string& firmware_id,
                                                  OpenRefusal& refusal) {
  const SgSystem s = System();
  auto disk = ReadSgDisk(s.sysfs_root, s.dev_root, id);
  // The name may have passed to another disk since Enumerate, so the same conditions are tested
  // again before the node is opened.
  if (!disk || !IsStationCandidate(*disk) || FirmwareIdOf(*disk) != firmware_id) return nullptr;
  int error = 0;
  auto device = s.open ? s.open(disk->node, error) : CSgNode::Open(disk->node, error);
  if (!device) {
    // Only a busy node fills in refusal; the other failures leave it as the caller passed it.
    if (error == EBUSY) {
      refusal.held_elsewhere = true;
      refusal.name = disk->block_name;
      refusal.firmware_id = FirmwareIdOf(*disk);
    }
    if (IsPermissionError(error))
      ReportOnce("open " + disk->node.string(), OpenRefusedProblem(*disk, error));
    return nullptr;
  }
  // The key must stay equal to the one given to ReportOnce above.
  ForgetReport("open " + disk->node.string());
  return std::make_unique<CSgChannel>(std::move(device), std::move(*disk));
}

std::string CSgBackend::Key(const std::string& id) const {
  return (System().dev_root / id).string();
}

bool CSgBackend::Watch(Notify notify) {
  std::lock_guard lock(watch_mutex_);
  // An empty notify stops the watcher and counts as success.
  if (!notify) {
    watcher_.Stop();
    return true;
  }
  return watcher_.Start(std::move(notify));
}

}  // namespace kestrel::sg
