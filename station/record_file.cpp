#include "station/record_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/regular_file.h"

namespace station {
namespace {

constexpr mode_t kRecordFileMode = 0644;

// Closes a descriptor when it leaves scope.
struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// Writes all of `data` with one write() call; errno (or EIO for a short write) on failure.
int WriteOnce(int fd, const std::string& data) {
  ssize_t n;
  do {
    n = ::write(fd, data.data(), data.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) return errno;
  if (static_cast<std::size_t>(n) != data.size()) return ENOSPC;
  return 0;
}

// A month's file new in a set-group-ID folder its group may write (an installed station's
// folder, shared by the operators of every shift) is made writable by that group too, whatever
// the creating operator's umask, so the next operator's station appends to it.
void ShareWithTheFoldersGroup(int fd, const struct stat& file, const std::filesystem::path& folder) {
  if (file.st_size != 0 || file.st_uid != ::geteuid() || (file.st_mode & S_IWGRP) != 0) return;
  struct stat dir {};
  if (::stat(folder.c_str(), &dir) != 0) return;
  const bool shared = (dir.st_mode & S_ISGID) != 0 && (dir.st_mode & S_IWGRP) != 0 &&
                      dir.st_gid == file.st_gid;
  if (!shared) return;
  // A failure leaves the file the creator's: records go on; the next operator's notice says so.
  [[maybe_unused]] const int changed = ::fchmod(fd, (file.st_mode & 07777) | S_IRGRP | S_IWGRP);
}

}  // namespace

std::time_t SystemTime() { return std::time(nullptr); }

CRecordFile::CRecordFile(std::filesystem::path folder, RecordClock clock, RecordColumns columns)
    : folder_(std::move(folder)), clock_(std::move(clock)), columns_(columns) {}

std::filesystem::path CRecordFile::FileFor(std::time_t time) const {
  return folder_ / RecordFileName(time);
}

CRecordFile::AppendOutcome CRecordFile::Append(ProductionRecord& record) {
  record.time = clock_();
  AppendOutcome out;
  out.file = FileFor(record.time);
  auto fail = [&](int error) {
    out.error = error;
    out.notify = !failing_;
    failing_ = true;
    return out;
  };

  Descriptor file;
  file.fd = ::open(out.file.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW,
                   kRecordFileMode);
  if (file.fd < 0) return fail(errno);
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) return fail(errno);
  if (!S_ISREG(st.st_mode)) return fail(EINVAL);
  ShareWithTheFoldersGroup(file.fd, st, folder_);

  std::string data;
  if (st.st_size == 0) {
    data = RecordHeaderLine(columns_);
  } else {
    // A line left unfinished (a crash in the middle of a write elsewhere) is closed first, so
    // that this record stays a record of its own.
    char last = '\n';
    if (::pread(file.fd, &last, 1, st.st_size - 1) == 1 && last != '\n') data = "\r\n";
  }
  data += RecordLine(record, columns_);
  if (const int error = WriteOnce(file.fd, data); error != 0) {
    // Cut a partial record off again so the next append starts on a clean line; the file is
    // ours alone (one writer), so its size before the write is where this record began.
    if (::ftruncate(file.fd, st.st_size) != 0) {
      // Nothing more to do: the next append starts its record on a line of its own.
    }
    return fail(error);
  }
  if (::fdatasync(file.fd) != 0) return fail(errno);
  failing_ = false;
  out.written = true;
  return out;
}

DaySummary CRecordFile::Today() const { return TodayByHour().total; }

DayFigures CRecordFile::TodayByHour() const {
  const std::time_t now = clock_();
  // Only a regular file is read: a FIFO or device node in its place would block or flood.
  const platform::RegularFile in(FileFor(now), platform::kAnySize, platform::Links::kRefuse);
  std::string text;
  if (!in.ReadAll(text)) return {};
  return SummariseDayByHour(text, IsoLocalDate(now));
}

std::filesystem::path RecordFolder(const std::filesystem::path& settings_file,
                                   const std::string& folder) {
  const std::filesystem::path beside = settings_file.parent_path();
  if (folder.empty()) return beside;
  const std::filesystem::path given(folder);
  return given.is_absolute() ? given : beside / given;
}

}  // namespace station
