/*
 * Opens a path only when it leads to a regular file within a size limit, then reads it by position
 * through that one descriptor. The constructor runs the checks and ends with either an open
 * descriptor or a refusal. Reads need the descriptor, so they fail after a refusal or after Close.
 * They use pread and share no file position, so they may come in any order.
 */
#include "platform/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {
namespace {

FileRefusal RefusalOfKind(const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return FileRefusal::kLink;
  if (!S_ISREG(st.st_mode)) return FileRefusal::kNotRegular;
  return FileRefusal::kNone;
}

FileRefusal RefusalOfError(int error) {
  if (error == ENOENT || error == ENOTDIR) return FileRefusal::kMissing;
  // ELOOP comes from O_NOFOLLOW meeting a link, or from links that lead round in a circle.
  if (error == ELOOP) return FileRefusal::kLink;
  return FileRefusal::kUnreadable;
}

// Opens `path` as RegularFile promises: the descriptor in `fd` and what fstat said in `st`, or
// the refusal (with the system's error number in `error` where there is one).
FileRefusal OpenChecked(const std::filesystem::path& path, std::uint64_t max_bytes, Links links,
                        int& fd, int& error, struct stat& st) {
  fd = -1;
  error = 0;
  // This look keeps a device or pipe already at the path from being opened at all. The path may
  // change before the open, so fstat repeats the check on what was opened.
  const int looked =
      links == Links::kRefuse ? ::lstat(path.c_str(), &st) : ::stat(path.c_str(), &st);
  if (looked != 0) {
    error = errno;
    return RefusalOfError(error);
  }
  if (const FileRefusal why = RefusalOfKind(st); why != FileRefusal::kNone) return why;

  // O_NONBLOCK keeps the open from waiting for a writer if a pipe has taken the path since the
  // look.
  int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  if (links == Links::kRefuse) flags |= O_NOFOLLOW;
  const int opened = ::open(path.c_str(), flags);
  if (opened < 0) {
    error = errno;
    return RefusalOfError(error);
  }
  FileRefusal why = FileRefusal::kNone;
  if (::fstat(opened, &st) != 0) {
    error = errno;
    why = FileRefusal::kUnreadable;
  } else {
    why = RefusalOfKind(st);
  }
  // A file of exactly max_bytes passes.
  if (why == FileRefusal::kNone && (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > max_bytes))
    why = FileRefusal::kTooLarge;
  if (why != FileRefusal::kNone) {
    ::close(opened);
    return why;
  }
  fd = opened;
  return FileRefusal::kNone;
}

}  // namespace

RegularFile::RegularFile(const std::filesystem::path& path, std::uint64_t max_bytes, Links links)
    : max_bytes_(max_bytes) {
  refusal_ = OpenChecked(path, max_bytes, links, fd_, error_, status_);
  if (ok()) size_ = static_cast<std::uint64_t>(status_.st_size);
}

RegularFile::~RegularFile() { Close(); }

void RegularFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// Returns fewer bytes than asked only when the file ends first, and 0 at or past its end. An error
// gives -1 even if earlier passes had read something.
std::int64_t RegularFile::ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) const {
  if (fd_ < 0) return -1;
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::pread(fd_, out.data() + done, out.size() - done,
                              static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<std::int64_t>(done);
}

template <typename Bytes>
bool RegularFile::ReadAllInto(Bytes& out) const {
  out.clear();
  if (fd_ < 0) return false;
  // Read on past the length seen at the open, so a file that grew is noticed and cut off at
  // the limit rather than read without end.
  std::uint8_t chunk[64 * 1024];
  for (std::uint64_t offset = 0;;) {
    const std::int64_t n = ReadAt(offset, chunk);
    // With a limit of 100000 and a file grown to 140000, the first chunk brings 65536 bytes and
    // the second would make 131072, so out is emptied and the read fails.
    if (n < 0 || offset + static_cast<std::uint64_t>(n) > max_bytes_) {
      out.clear();
      return false;
    }
    if (n == 0) return true;
    out.insert(out.end(), chunk, chunk + n);
    offset += static_cast<std::uint64_t>(n);
  }
}

bool RegularFile::ReadAll(std::string& out) const { return ReadAllInto(out); }
bool RegularFile::ReadAll(std::vector<std::uint8_t>& out) const { return ReadAllInto(out); }

std::string DescribeRefusal(const RegularFile& file) {
  switch (file.refusal()) {
    case FileRefusal::kNone:
      return "open";
    case FileRefusal::kMissing:
      return "missing";
    case FileRefusal::kLink:
      return "a symbolic link";
    case FileRefusal::kNotRegular:
      return "not a regular file";
    case FileRefusal::kTooLarge:
      return "larger than the limit";
    case FileRefusal::kUnreadable:
      return std::string("unreadable: ") + std::strerror(file.error());
  }
  return "refused";
}

}  // namespace platform
