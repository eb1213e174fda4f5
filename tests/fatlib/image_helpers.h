// Helpers for tests that build images through the library's exports and judge them with
// real tools (fsck.fat, mtools, sfdisk, qemu).
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fatforge_test {

// A folder of its own under the temporary folder, removed with the object.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "fatforge-test-XXXXXX").string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) != nullptr) path_ = buf.data();
  }
  ~ScratchDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline bool ToolAvailable(const std::string& tool) {
  std::string cmd = "command -v " + tool + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// Runs a shell command; returns its standard output and error, and the exit code in `rc`.
inline std::string RunTool(const std::string& command, int& rc) {
  std::string out;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) {
    rc = -1;
    return out;
  }
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int status = pclose(p);
  rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

inline std::uint64_t FileSize(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

inline std::vector<std::uint8_t> ReadAt(int fd, std::uint64_t offset, std::size_t bytes) {
  std::vector<std::uint8_t> data(bytes);
  ssize_t n = pread(fd, data.data(), bytes, static_cast<off_t>(offset));
  data.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  return data;
}

inline std::vector<std::uint8_t> Sector(int fd, std::uint64_t lba) { return ReadAt(fd, lba * 512, 512); }

// Copies `length` bytes of `fd` from `from` into a new sparse file of `fileBytes` bytes.
inline bool CopyToSparseFile(int fd, std::uint64_t from, std::uint64_t length,
                             std::uint64_t fileBytes, const std::filesystem::path& file) {
  FILE* out = fopen(file.c_str(), "wb");
  if (out == nullptr) return false;
  std::vector<std::uint8_t> buf(1 << 20);
  std::uint64_t done = 0;
  bool ok = true;
  while (done < length) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), length - done));
    ssize_t n = pread(fd, buf.data(), want, static_cast<off_t>(from + done));
    if (n <= 0) {
      ok = false;
      break;
    }
    if (fwrite(buf.data(), 1, static_cast<std::size_t>(n), out) != static_cast<std::size_t>(n)) ok = false;
    done += static_cast<std::uint64_t>(n);
  }
  if (fclose(out) != 0) ok = false;
  if (ok && truncate(file.c_str(), static_cast<off_t>(fileBytes)) != 0) ok = false;
  return ok;
}

}  // namespace fatforge_test
