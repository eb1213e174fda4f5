#include "kestrel/sg/sg_node.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>

#include "kestrel/sg/sg_io_request.h"

namespace kestrel::sg {

bool WaitReadable(int fd, int timeout_ms) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd p{fd, POLLIN, 0};
    const int n = ::poll(&p, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
    if (n > 0) return (p.revents & POLLIN) != 0;
    if (n == 0) return false;
    if (errno != EINTR) return false;
  }
}

std::unique_ptr<CSgDevice> CSgNode::Open(const std::filesystem::path& node, int& error) {
  error = 0;
  // Non-blocking: the open never waits for another process's exclusive use (EBUSY instead),
  // and a read never waits for an answer that is not there. A node that refuses exclusive
  // opens for another reason is opened shared and left to the advisory lock.
  int fd = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_EXCL);
  if (fd < 0 && errno != EBUSY && errno != ENOENT && errno != EACCES && errno != EPERM)
    fd = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return nullptr;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    error = errno == EWOULDBLOCK ? EBUSY : errno;
    ::close(fd);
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

// Closing with a request outstanding is safe: the driver drops its answer when it comes.
CSgNode::~CSgNode() { ::close(fd_); }

int CSgNode::Submit(sg_io_hdr_t& hdr) {
  if (abandoned_) return EIO;
  hdr.pack_id = pack_id_ = pack_id_ == INT_MAX ? 1 : pack_id_ + 1;
  // The driver takes the block and the data to the device here, and refuses a block the
  // caller may not send (EPERM).
  if (::write(fd_, &hdr, sizeof hdr) < 0) return errno;
  const int wait_ms = hdr.timeout > static_cast<unsigned>(INT_MAX - kSgGraceMs)
                          ? INT_MAX
                          : static_cast<int>(hdr.timeout) + kSgGraceMs;
  if (!WaitReadable(fd_, wait_ms)) {
    // The driver still holds the request (in its own buffers: nothing of the caller's is
    // touched later).
    abandoned_ = true;
    return ETIMEDOUT;
  }
  // The answer: status, sense and the data to the host are copied out now.
  const int sent = hdr.pack_id;
  for (;;) {
    if (::read(fd_, &hdr, sizeof hdr) >= 0) break;
    if (errno != EINTR) return errno;
  }
  if (hdr.pack_id != sent) {  // another request's answer: the node cannot be trusted
    abandoned_ = true;
    return EIO;
  }
  return 0;
}

}  // namespace kestrel::sg
