// A real /dev/sg* node, opened for reading and writing and held for one station: opened with
// O_EXCL (the sg driver then lets no other open in while it is open, and refuses it while
// another open exists) and locked with flock, so that a station whose kernel does not give
// O_EXCL still finds it held.
//
// Each request goes through the driver's asynchronous interface (write the header, wait for
// the node to become readable, read the completed header) rather than the blocking SG_IO
// ioctl: when the driver's time-out fires, the kernel's error handling (abort, then device or
// bus reset) can keep a blocking call waiting long after it. Here the wait ends at the
// request's time-out plus kSgGraceMs whatever the kernel does; a request given up that way
// leaves the node unusable (its answer could still come), so every later request on it fails
// at once until the disk is opened again.
#pragma once

#include <filesystem>
#include <memory>

#include "kestrel/sg/sg_device.h"

namespace kestrel::sg {

// Time allowed beyond a request's own time-out for the driver to hand back its answer.
inline constexpr int kSgGraceMs = 2'000;

// Waits until `fd` is readable or `timeout_ms` have passed (signals do not shorten the wait);
// true when readable.
bool WaitReadable(int fd, int timeout_ms);

class CSgNode final : public CSgDevice {
 public:
  // Opens `node`; null with `error` set to the errno value when it cannot be opened or is no
  // sg node that takes version 3 requests. EBUSY: another process holds the node.
  static std::unique_ptr<CSgDevice> Open(const std::filesystem::path& node, int& error);

  ~CSgNode() override;
  CSgNode(const CSgNode&) = delete;
  CSgNode& operator=(const CSgNode&) = delete;

  // ETIMEDOUT when the answer did not come in time (and the node is given up), EIO on a
  // node given up before.
  int Submit(sg_io_hdr_t& hdr) override;

 private:
  explicit CSgNode(int fd) : fd_(fd) {}
  const int fd_;
  bool abandoned_ = false;  // a request is still outstanding
  int pack_id_ = 0;
};

}  // namespace kestrel::sg
