#include "kestrel/sg/sg_backend.h"

#include <grp.h>
#include <cerrno>
#include <sys/stat.h>

#include "kestrel/sg/access_messages.h"
#include "kestrel/sg/sg_channel.h"
#include "kestrel/sg/sg_node.h"
#include "kestrel/sg/sysfs_disks.h"

namespace kestrel::sg {

namespace {

// The group that owns a node ("" when unknown).
std::string GroupOf(const std::filesystem::path& node) {
  struct stat st{};
  if (::stat(node.c_str(), &st) != 0) return {};
  group g{}, *found = nullptr;
  char buffer[1024];
  if (::getgrgid_r(st.st_gid, &g, buffer, sizeof buffer, &found) != 0 || !found) return {};
  return found->gr_name;
}

}  // namespace

std::vector<std::string> CSgBackend::Enumerate() {
  const SgSystem s = System();
  std::vector<std::string> ids;
  for (const auto& disk : ListSgDisks(s.sysfs_root, s.dev_root))
    if (IsStationCandidate(disk)) ids.push_back(disk.sg_name);
  return ids;
}

std::unique_ptr<CCommandChannel> CSgBackend::Open(const std::string& id, OpenRefusal& refusal) {
  const SgSystem s = System();
  auto disk = ReadSgDisk(s.sysfs_root, s.dev_root, id);
  if (!disk || !IsStationCandidate(*disk)) return nullptr;
  int error = 0;
  auto device = s.open ? s.open(disk->node, error) : CSgNode::Open(disk->node, error);
  if (!device) {
    if (error == EBUSY) {
      refusal.held_elsewhere = true;
      refusal.name = disk->block_name;
      refusal.firmware_id = FirmwareIdOf(*disk);
    }
    if (IsPermissionError(error))
      ReportOnce("open " + disk->node.string(), OpenRefusedText(*disk, error, GroupOf(disk->node)));
    return nullptr;
  }
  ForgetReport("open " + disk->node.string());
  return std::make_unique<CSgChannel>(std::move(device), std::move(*disk));
}

std::string CSgBackend::Key(const std::string& id) const {
  return (System().dev_root / id).string();
}

bool CSgBackend::Watch(Notify notify) {
  std::lock_guard lock(watch_mutex_);
  if (!notify) {
    watcher_.Stop();
    return true;
  }
  return watcher_.Start(std::move(notify));
}

}  // namespace kestrel::sg
