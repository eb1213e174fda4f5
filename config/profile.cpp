#include "config/profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>

#include "config/hex_number.h"
#include "config/ini_text.h"
#include "platform/station_folder.h"

namespace config {
namespace {

using FileState = ProfileFileState;

struct FileContent {
  FileState state = FileState::kMissing;
  std::string bytes;
  struct stat info {};
};

// Reads the whole file through one descriptor, so a file replaced meanwhile by a rename is
// seen either whole before or whole after. Anything but a regular file of at most
// kMaxProfileBytes is unreadable.
FileContent ReadWholeFile(const std::string& path) {
  FileContent file;
  platform::RegularFile in(path, kMaxProfileBytes, platform::Links::kFollow);
  if (!in.ok()) {
    file.state = in.refusal() == platform::FileRefusal::kMissing ? FileState::kMissing
                                                                 : FileState::kUnreadable;
    return file;
  }
  file.info = in.status();
  file.state = in.ReadAll(file.bytes) ? FileState::kPresent : FileState::kUnreadable;
  return file;
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t put = ::write(fd, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  return true;
}

// The file a write replaces: the target of a symbolic link, so that the link stays.
std::optional<std::string> WriteTarget(const std::string& path) {
  struct stat link_info {};
  if (::lstat(path.c_str(), &link_info) == 0 && S_ISLNK(link_info.st_mode)) {
    std::error_code ec;
    auto target = std::filesystem::weakly_canonical(path, ec);
    if (ec) return std::nullopt;
    return target.string();
  }
  return path;
}

// Writes `bytes` to a temporary file beside `path`, flushes it and renames it over `path`.
// On any failure the temporary file is removed and `path` is untouched.
bool ReplaceFile(const std::string& path, std::string_view bytes, const FileContent& old) {
  std::filesystem::path target(path);
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  std::string temp = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  mode_t mode = old.state == FileState::kPresent ? (old.info.st_mode & 07777) : 0644;
  bool ok = WriteAll(fd, bytes) && ::fchmod(fd, mode) == 0;
  if (ok && old.state == FileState::kPresent) {
    // Keeps the owner when allowed to; a failure leaves the writer as owner.
    [[maybe_unused]] int kept = ::fchown(fd, old.info.st_uid, old.info.st_gid);
  }
  ok = ok && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

std::string ReadValue(const FileContent& file, std::string_view section, std::string_view key,
                      std::string_view default_text, int size) {
  if (size <= 0) return {};
  std::optional<std::string_view> value;
  if (file.state == FileState::kPresent) value = IniFindValue(file.bytes, section, key);
  std::string_view chosen = value ? *value : default_text;
  return std::string(chosen.substr(0, std::min<std::size_t>(chosen.size(), size - 1)));
}

}  // namespace

struct CProfile::Kept {
  FileContent file;
};

ProfileFileState CProfile::KeepContent() {
  auto kept = std::make_shared<Kept>();
  kept->file = ReadWholeFile(path_);
  kept_ = std::move(kept);
  return kept_->file.state;
}

const std::string* CProfile::KeptBytes() const {
  if (!kept_ || kept_->file.state != FileState::kPresent) return nullptr;
  return &kept_->file.bytes;
}

std::string CProfile::Read(std::string_view section, std::string_view key,
                           std::string_view default_text, int size) const {
  if (kept_) return ReadValue(kept_->file, section, key, default_text, size);
  return ReadValue(ReadWholeFile(path_), section, key, default_text, size);
}

const std::string& GetProfilePath() {
  static const std::string path = [] {
    return (platform::StationFolder() / kProfileFileName).string();
  }();
  return path;
}

CProfile::CProfile(std::string path) : path_(std::move(path)) {
  struct stat info {};
  if (::stat(path_.c_str(), &info) == 0 && S_ISREG(info.st_mode) && !(info.st_mode & S_IWUSR)) {
    // A failure is ignored: a later write reports it.
    [[maybe_unused]] int cleared = ::chmod(path_.c_str(), (info.st_mode & 07777) | S_IWUSR);
  }
}

int CProfile::ReadString(std::string_view section, std::string_view key,
                         const char* default_text, char* buffer, int size) const {
  if (buffer == nullptr || size <= 0) return 0;
  buffer[0] = '\0';
  std::string value = Read(section, key, default_text ? default_text : "", size);
  std::memcpy(buffer, value.data(), value.size());
  buffer[value.size()] = '\0';
  return static_cast<int>(value.size());
}

platform::GbkText CProfile::ReadString(std::string_view section, std::string_view key,
                                       std::string_view default_text, int size) const {
  return platform::GbkText(Read(section, key, default_text, size));
}

int CProfile::WriteString(std::string_view section, std::string_view key,
                          std::string_view value) const {
  if (!IniEntryIsStorable(section, key, value)) return 0;
  kept_.reset();
  // Writers of one process take turns, so that two changes read and replaced at once never
  // lose one of them (the line's serial lease is written from its own thread).
  static std::mutex write_mutex;
  std::lock_guard lock(write_mutex);
  std::optional<std::string> target = WriteTarget(path_);
  if (!target) return 0;
  FileContent old = ReadWholeFile(*target);
  if (old.state == FileState::kUnreadable) return 0;
  // A file its owner may not write stays as it is, although the folder would allow replacing it.
  if (old.state == FileState::kPresent && ::access(target->c_str(), W_OK) != 0) return 0;
  std::optional<std::string> updated = IniSetValue(old.bytes, section, key, value);
  if (!updated) return 0;
  if (old.state == FileState::kPresent && *updated == old.bytes) return 1;
  return ReplaceFile(*target, *updated, old) ? 1 : 0;
}

int CProfile::ReadInt(std::string_view section, std::string_view key, std::int32_t default_value,
                      std::int32_t& out) const {
  std::string text = Read(section, key, {}, kNumberReadSize);
  if (text.empty()) {
    out = default_value;
    return 0;
  }
  out = IniDecimalValue(text);
  return 1;
}

int CProfile::WriteInt(std::string_view section, std::string_view key,
                       std::int32_t value) const {
  char text[16];
  std::snprintf(text, sizeof text, "%d", static_cast<int>(value));
  return WriteString(section, key, text);
}

int CProfile::ReadHexNumber(std::string_view section, std::string_view key,
                            std::uint32_t default_value, std::uint32_t& out) const {
  std::string text = Read(section, key, {}, kNumberReadSize);
  if (text.empty()) {
    out = default_value;
    return 0;
  }
  out = HexBytesToNumber(HexToBytes(text));
  return 1;
}

}  // namespace config
