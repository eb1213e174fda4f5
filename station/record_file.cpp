#include "station/record_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/regular_file.h"
#include "platform/system.h"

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

std::filesystem::path CutFileOf(const std::filesystem::path& record_file) {
  std::filesystem::path cut = record_file;
  cut.replace_extension(".cut");
  return cut;
}

namespace {

// Notes in the cut file where the unfinished last line of `fd` (of `size` bytes) starts.
bool NoteCutLine(const std::filesystem::path& record_file, int fd, off_t size) {
  off_t start = 0;
  char chunk[4096];
  for (off_t end = size; end > 0 && start == 0;) {
    const off_t from = end > static_cast<off_t>(sizeof chunk) ? end - static_cast<off_t>(sizeof chunk) : 0;
    const ssize_t got = ::pread(fd, chunk, static_cast<std::size_t>(end - from), from);
    if (got != end - from) return false;
    for (ssize_t i = got - 1; i >= 0; --i) {
      if (chunk[i] == '\n') {
        start = from + i + 1;
        break;
      }
    }
    end = from;
  }
  platform::DebugOutput("production record: the last line of " + record_file.string() +
                        " (from byte " + std::to_string(start) +
                        ") was cut short by a crash: closed and set aside, not a record");
  Descriptor cut;
  cut.fd = ::open(CutFileOf(record_file).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW,
                  kRecordFileMode);
  if (cut.fd < 0) return false;
  return WriteOnce(cut.fd, std::to_string(start) + "\n") == 0 && ::fdatasync(cut.fd) == 0;
}

}  // namespace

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
    if (::pread(file.fd, &last, 1, st.st_size - 1) == 1 && last != '\n') {
      // Noted first (and synced), so that the line is never taken for a record.
      if (!NoteCutLine(out.file, file.fd, st.st_size)) return fail(errno != 0 ? errno : EIO);
      data = "\r\n";
    }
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
  if (st.st_size == 0) {
    // A new month's file: its name is synced too, so that a power loss keeps the record.
    Descriptor dir;
    dir.fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir.fd >= 0) ::fsync(dir.fd);
  }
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
