#include "kestrel/sg/sg_node.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "kestrel/sg/sg_io_request.h"

namespace kestrel::sg {

std::unique_ptr<CSgDevice> CSgNode::Open(const std::filesystem::path& node, int& error) {
  error = 0;
  // O_NONBLOCK: the open never waits for another process's exclusive use; SG_IO itself still
  // waits for each command.
  const int fd = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return nullptr;
  }
  int version = 0;
  if (::ioctl(fd, SG_GET_VERSION_NUM, &version) < 0 || version < kSgMinimumVersion) {
    error = ENOTTY;
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<CSgDevice>(new CSgNode(fd));
}

CSgNode::~CSgNode() { ::close(fd_); }

int CSgNode::Submit(sg_io_hdr_t& hdr) {
  // Not repeated on EINTR: the device may already have run the command.
  return ::ioctl(fd_, SG_IO, &hdr) < 0 ? errno : 0;
}

}  // namespace kestrel::sg
