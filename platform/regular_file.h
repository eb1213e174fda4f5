// RegularFile: a file opened for reading only when it is a regular file of bounded size.
//
// Every file the station reads from a path someone else may have placed (settings, the ISO
// image, the patch file, boot files beside the format library) goes through here, so that a
// FIFO, a device node or a directory in its place is refused at once instead of blocking the
// reader or flooding it:
// - the path is looked at first (stat, or lstat when links are refused): anything but a
//   regular file is refused without being opened, so no device node is ever opened;
// - the open never blocks (O_NONBLOCK), refuses a link as the last part of the path when asked
//   (O_NOFOLLOW), and the open descriptor is checked again (fstat): what is read is what was
//   checked, whatever was renamed over the path in between;
// - a file larger than the caller's limit is refused before anything is read, and a whole-file
//   read stops at the limit should the file grow meanwhile.
#pragma once

#include <cstddef>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace platform {

// Whether a symbolic link as the last part of the path is followed or refused.
enum class Links { kFollow, kRefuse };

// Why a file was not opened.
enum class FileRefusal {
  kNone,        // open
  kMissing,     // no such file (or a folder on the way is missing)
  kLink,        // a symbolic link where none is taken
  kNotRegular,  // a FIFO, socket, device node or directory
  kTooLarge,    // larger than the limit
  kUnreadable,  // the system refused the open or a read (error() tells why)
};

// No limit on the size of the file.
inline constexpr std::uint64_t kAnySize = UINT64_MAX;
// The largest settings file read: the station's settings file and the device library's own.
inline constexpr std::uint64_t kMaxSettingsFileBytes = 64u * 1024u * 1024u;

class RegularFile {
 public:
  RegularFile(const std::filesystem::path& path, std::uint64_t max_bytes, Links links);
  ~RegularFile();
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;

  bool ok() const { return fd_ >= 0; }
  FileRefusal refusal() const { return refusal_; }
  // The system's error number behind kUnreadable (and kMissing), else 0.
  int error() const { return error_; }
  // Length in bytes when it was opened.
  std::uint64_t size() const { return size_; }
  // What fstat said of the open file (mode, owner, times).
  const struct stat& status() const { return status_; }

  // Reads up to `out.size()` bytes from `offset`, retrying short reads: the bytes read (fewer
  // only at the end of the file), or -1 when a read failed or the file is not open.
  std::int64_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) const;
  // The whole file into `out` (replaced): false, with `out` empty, when a read failed or the
  // file has grown past the limit since it was opened.
  bool ReadAll(std::string& out) const;
  bool ReadAll(std::vector<std::uint8_t>& out) const;

  void Close();

 private:
  template <typename Bytes>
  bool ReadAllInto(Bytes& out) const;

  int fd_ = -1;
  FileRefusal refusal_ = FileRefusal::kNone;
  int error_ = 0;
  std::uint64_t size_ = 0;
  std::uint64_t max_bytes_ = 0;
  struct stat status_ {};
};

// A short description of a refusal for the debug output: "missing", "a symbolic link",
// "not a regular file", "larger than the limit", "unreadable: <system text>".
std::string DescribeRefusal(const RegularFile& file);

}  // namespace platform
