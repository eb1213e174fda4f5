#include "kestrel/sg/sg_backend.h"

#include <grp.h>
#include <sys/stat.h>

#include <set>

#include "kestrel/sg/access_messages.h"
#include "kestrel/sg/sg_channel.h"
#include "kestrel/sg/sg_node.h"
#include "kestrel/sg/sysfs_disks.h"
#include "platform/system.h"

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

// Nodes whose refusal has been reported, until they can be opened again: one message per
// node, however often the station enumerates.
class CReportedNodes {
 public:
  bool FirstTime(const std::string& node) {
    std::lock_guard lock(mutex_);
    return nodes_.insert(node).second;
  }
  void Clear(const std::string& node) {
    std::lock_guard lock(mutex_);
    nodes_.erase(node);
  }

 private:
  std::mutex mutex_;
  std::set<std::string> nodes_;
};

CReportedNodes& Reported() {
  static auto* reported = new CReportedNodes;  // used by watcher threads up to the exit
  return *reported;
}

}  // namespace

std::vector<std::string> CSgBackend::Enumerate() {
  const SgSystem s = System();
  std::vector<std::string> ids;
  for (const auto& disk : ListSgDisks(s.sysfs_root, s.dev_root))
    if (IsStationCandidate(disk)) ids.push_back(disk.sg_name);
  return ids;
}

std::unique_ptr<CCommandChannel> CSgBackend::Open(const std::string& id) {
  const SgSystem s = System();
  auto disk = ReadSgDisk(s.sysfs_root, s.dev_root, id);
  if (!disk || !IsStationCandidate(*disk)) return nullptr;
  int error = 0;
  auto device = s.open ? s.open(disk->node, error) : CSgNode::Open(disk->node, error);
  if (!device) {
    if (IsPermissionError(error) && Reported().FirstTime(disk->node.string()))
      platform::DebugOutput(OpenRefusedText(*disk, error, GroupOf(disk->node)));
    return nullptr;
  }
  Reported().Clear(disk->node.string());
  return std::make_unique<CSgChannel>(std::move(device), std::move(*disk));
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
