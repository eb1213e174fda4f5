// The settings file is replaced so that a power loss leaves the old file or the new one, never
// an empty one: the new file's data reach the disk (fsync) before the rename puts it in place,
// and the folder is flushed after it. This test binary interposes fsync and rename (its own
// definitions come before the C library's for every caller in the process) and records their
// order while a write runs.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "config/profile.h"
#include "config/test_files.h"

namespace {

struct Call {
  std::string what;  // "fsync" or "rename"
  std::string path;  // the file fsync'd; the name renamed
  std::string to;    // rename only
};

std::mutex calls_mutex;
bool recording = false;
std::vector<Call> calls;

std::string PathOf(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[PATH_MAX] = {};
  const ssize_t n = ::readlink(link, target, sizeof target - 1);
  return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

void Record(Call call) {
  std::lock_guard lock(calls_mutex);
  if (recording) calls.push_back(std::move(call));
}

}  // namespace

extern "C" int fsync(int fd) {
  using Fn = int (*)(int);
  static const Fn real = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, "fsync"));
  Record({"fsync", PathOf(fd), {}});
  return real(fd);
}

extern "C" int rename(const char* from, const char* to) {
  using Fn = int (*)(const char*, const char*);
  static const Fn real = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, "rename"));
  Record({"rename", std::filesystem::absolute(from).lexically_normal().string(),
          std::filesystem::absolute(to).lexically_normal().string()});
  return real(from, to);
}

namespace config {
namespace {

TEST(SettingsFileReplacement, TheNewFileIsFlushedBeforeItIsRenamedIntoPlaceAndTheFolderAfter) {
  config_test::TempFolder folder;
  const std::string ini = std::filesystem::canonical(folder.path()).string() + "/KVD40RB.INI";
  config_test::WriteFile(ini, "[PRODUCE]\r\nMONTH=1\r\n");
  {
    std::lock_guard lock(calls_mutex);
    calls.clear();
    recording = true;
  }
  const int written = CProfile(ini).WriteInt("PRODUCE", "MONTH", 2);
  std::vector<Call> seen;
  {
    std::lock_guard lock(calls_mutex);
    recording = false;
    seen = calls;
  }
  ASSERT_NE(written, 0);
  EXPECT_EQ(config_test::ReadFile(ini), "[PRODUCE]\r\nMONTH=2\r\n");
  std::size_t rename_at = seen.size();
  for (std::size_t i = 0; i < seen.size(); ++i) {
    if (seen[i].what == "rename" && seen[i].to == ini) rename_at = i;
  }
  ASSERT_LT(rename_at, seen.size()) << "the file is replaced by a rename";
  const std::string temp = seen[rename_at].path;
  bool flushed_before = false;
  for (std::size_t i = 0; i < rename_at; ++i) {
    if (seen[i].what == "fsync" && seen[i].path == temp) flushed_before = true;
  }
  EXPECT_TRUE(flushed_before) << "no fsync of " << temp << " before its rename";
  bool folder_after = false;
  for (std::size_t i = rename_at + 1; i < seen.size(); ++i) {
    if (seen[i].what == "fsync" && seen[i].path == std::filesystem::path(ini).parent_path().string())
      folder_after = true;
  }
  EXPECT_TRUE(folder_after) << "the folder is flushed after the rename";
}

}  // namespace
}  // namespace config
