// Where the sg backend finds its disks and how it opens their nodes: the real sysfs, /dev and
// sg driver, or (for tests) a sysfs tree of files and a device in place of the driver.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "kestrel/sg/sg_device.h"

namespace kestrel::sg {

struct SgSystem {
  // Opens a node; null with an errno value in `error` when it cannot.
  using Opener = std::function<std::unique_ptr<CSgDevice>(const std::filesystem::path& node,
                                                          int& error)>;
  std::filesystem::path sysfs_root = "/sys";
  std::filesystem::path dev_root = "/dev";
  Opener open;  // empty: the real node (CSgNode)
};

// The system the library's sg backend uses now (the real one unless replaced).
SgSystem CurrentSgSystem();
// Replaces it for the whole process; a default SgSystem restores the real one.
void ReplaceSgSystem(SgSystem system);

}  // namespace kestrel::sg
