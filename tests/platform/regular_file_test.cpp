// RegularFile: what it opens, what it refuses, and that no refusal waits on the file.
#include "platform/regular_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "platform/system.h"

namespace {

namespace fs = std::filesystem;
using platform::FileRefusal;
using platform::Links;
using platform::RegularFile;

// A fresh folder for one test or one table case, removed with everything in it when the object
// goes. If the folder cannot be made, dir() is empty.
class Scratch {
 public:
  Scratch() {
    // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable string.
    std::string pattern = (fs::temp_directory_path() / "regular-file-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) dir_ = pattern;
  }
  ~Scratch() {
    // With an error code remove_all reports failure instead of throwing, which matters in a
    // destructor.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  const fs::path& dir() const { return dir_; }

 private:
  fs::path dir_;
};

void Write(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

TEST(RegularFile, RefusesEverythingButARegularFileOfBoundedSizeWithoutWaiting) {
  // Each case plants something at the same path, then opens it with a limit of 10 bytes and the
  // given treatment of links. The expected refusal also decides what the reads must return.
  struct Case {
    const char* what;
    std::function<void(const fs::path& dir, const fs::path& file)> plant;
    Links links;
    FileRefusal refusal;
  };
  // Ten digits lie exactly on the limit and are accepted; the eleven characters of the last case
  // are one too many.
  const Case cases[] = {
      {"a regular file", [](const fs::path&, const fs::path& f) { Write(f, "0123456789"); }, Links::kRefuse,
       FileRefusal::kNone},
      {"an empty file", [](const fs::path&, const fs::path& f) { Write(f, ""); }, Links::kRefuse, FileRefusal::kNone},
      {"a link to a regular file, followed",
       [](const fs::path& d, const fs::path& f) {
         Write(d / "real", "0123456789");
         fs::create_symlink(d / "real", f);
       },
       Links::kFollow, FileRefusal::kNone},
      {"a link to a regular file, refused",
       [](const fs::path& d, const fs::path& f) {
         Write(d / "real", "0123456789");
         fs::create_symlink(d / "real", f);
       },
       Links::kRefuse, FileRefusal::kLink},
      {"nothing", [](const fs::path&, const fs::path&) {}, Links::kFollow, FileRefusal::kMissing},
      {"a link to nothing", [](const fs::path& d, const fs::path& f) { fs::create_symlink(d / "gone", f); },
       Links::kFollow, FileRefusal::kMissing},
      {"a FIFO without a writer", [](const fs::path&, const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); },
       Links::kFollow, FileRefusal::kNotRegular},
      {"a link to /dev/zero", [](const fs::path&, const fs::path& f) { fs::create_symlink("/dev/zero", f); },
       Links::kFollow, FileRefusal::kNotRegular},
      {"a folder", [](const fs::path&, const fs::path& f) { fs::create_directory(f); }, Links::kFollow,
       FileRefusal::kNotRegular},
      {"a socket",
       [](const fs::path&, const fs::path& f) {
         const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un addr{};
         addr.sun_family = AF_UNIX;
         std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", f.c_str());
         // Binding creates the socket's entry in the file system, and it stays there after the
         // descriptor is closed.
         ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
         ::close(s);
       },
       Links::kFollow, FileRefusal::kNotRegular},
      {"a file past the limit", [](const fs::path&, const fs::path& f) { Write(f, "0123456789A"); }, Links::kFollow,
       FileRefusal::kTooLarge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new folder for each case, since they all plant their file under the same name.
    Scratch scratch;
    const fs::path file = scratch.dir() / "f";
    c.plant(scratch.dir(), file);
    // Opened on a thread of its own: an open that waits for a writer is released by one, so the
    // case fails instead of hanging.
    auto opening = std::async(std::launch::async, [&] { return std::make_unique<RegularFile>(file, 10, c.links); });
    // The wait is bounded because get() below, like the future's destructor, would block for as
    // long as the open does.
    if (opening.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      ADD_FAILURE() << "the open waited on the file";
      // Opening the write end lets a reader stuck on the FIFO go on. O_NONBLOCK keeps this open
      // from waiting in its turn: with no reader it fails at once.
      const int writer = ::open(file.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) ::close(writer);
    }
    const std::unique_ptr<RegularFile> opened = opening.get();
    const RegularFile& in = *opened;
    EXPECT_EQ(in.refusal(), c.refusal);
    EXPECT_EQ(in.ok(), c.refusal == FileRefusal::kNone);
    // Filled beforehand, so that the check for an empty text proves a refused read clears its
    // output.
    std::string text = "left over";
    EXPECT_EQ(in.ReadAll(text), in.ok());
    if (!in.ok()) {
      EXPECT_EQ(text, "");
      // Even a request for no bytes gives -1 on a refused file, not a count of 0.
      EXPECT_EQ(in.ReadAt(0, std::span<std::uint8_t>()), -1);
      EXPECT_NE(platform::DescribeRefusal(in), "open");
    }
  }
}

TEST(RegularFile, ReadsWholeOrFromAnOffsetAndStopsAtTheLimitWhenTheFileGrows) {
  Scratch scratch;
  const fs::path file = scratch.dir() / "f";
  Write(file, "0123456789");
  // The limit of 12 leaves room above the 10 bytes present, so appending three more takes the file
  // to 13 and past it.
  RegularFile in(file, 12, Links::kRefuse);
  ASSERT_TRUE(in.ok());
  EXPECT_EQ(in.size(), 10u);
  std::vector<std::uint8_t> part(4);
  // Four bytes are asked for at offset 8 of 10, so only the last two come back; a short count at
  // the end is no error.
  EXPECT_EQ(in.ReadAt(8, part), 2);
  EXPECT_EQ(part[0], '8');
  EXPECT_EQ(part[1], '9');
  std::vector<std::uint8_t> all;
  // The earlier read at offset 8 has no effect here: the whole file is read from its start.
  ASSERT_TRUE(in.ReadAll(all));
  EXPECT_EQ(std::string(all.begin(), all.end()), "0123456789");
  // Grown past the limit after the open: the whole-file read refuses it rather than going on.
  std::ofstream(file, std::ios::binary | std::ios::app) << "ABC";
  std::string text;
  EXPECT_FALSE(in.ReadAll(text));
  EXPECT_EQ(text, "");
}

TEST(PrivateTempDirectory, IsOursAloneUnderTheTemporaryFolderAndMadeAgainWhenGone) {
  Scratch scratch;
  const char* old = std::getenv("TMPDIR");
  // Copied before setenv, which may invalidate the pointer getenv returned. Afterwards the pointer
  // serves only to tell whether the variable was set.
  const std::string saved = old ? old : "";
  ::setenv("TMPDIR", scratch.dir().c_str(), 1);
  int error = 0;
  const fs::path first = platform::PrivateTempDirectory(&error);
  ASSERT_FALSE(first.empty()) << error;
  EXPECT_EQ(first.parent_path(), scratch.dir());
  struct stat st {};
  // lstat does not follow links, so a link to a folder would fail the next check.
  ASSERT_EQ(::lstat(first.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The mask drops the file type and keeps the permission bits with setuid, setgid and sticky, so
  // the mode must be exactly 0700.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(platform::PrivateTempDirectory(), first) << "one folder while it lasts";
  // Taken away, or opened to others: a new one.
  fs::remove_all(first);
  const fs::path second = platform::PrivateTempDirectory();
  ASSERT_FALSE(second.empty());
  EXPECT_NE(second, first);
  ::chmod(second.c_str(), 0777);
  // The second folder still exists, but mode 0777 lets others in, so it must not be handed out
  // again.
  const fs::path third = platform::PrivateTempDirectory();
  EXPECT_NE(third, second);
  // A temporary folder that does not exist: none, and why.
  ::setenv("TMPDIR", (scratch.dir() / "missing").c_str(), 1);
  // Cleared so that ENOENT below can only come from this call.
  error = 0;
  EXPECT_TRUE(platform::PrivateTempDirectory(&error).empty());
  EXPECT_EQ(error, ENOENT);
  if (old) {
    ::setenv("TMPDIR", saved.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
}

// A station killed (kill -9) leaves its private image folder; the next start removes it, and
// only it: the folder of a running process, one made by no station and another name stay.
TEST(PrivateTempDirectory, AFolderLeftByAProcessThatIsGoneIsRemovedAndNoOther) {
  Scratch scratch;
  const char* old = std::getenv("TMPDIR");
  const std::string saved = old ? old : "";
  ::setenv("TMPDIR", scratch.dir().c_str(), 1);
  // The folder's name is chosen in the child, so the parent learns it through this pipe.
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  // A real second process is needed, because the folder counts as left over only once its maker is
  // gone. SIGKILL ends the child without destructors or exit handlers, so nothing tidies up after
  // it.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The killed station: its folder, with an image file in it.
    const fs::path folder = platform::PrivateTempDirectory();
    std::ofstream(folder / "1234.DAT") << "image";
    const std::string name = folder.filename().string();
    (void)!::write(report[1], name.data(), name.size());
    ::close(report[1]);
    ::raise(SIGKILL);
  }
  ::close(report[1]);
  char name[64] = {};
  // Blocks until the child has written its name. One byte is held back so the zeroed buffer stays
  // terminated. Had the child died before writing, the read would return 0, as the parent has
  // closed its own write end.
  const ssize_t got = ::read(report[0], name, sizeof name - 1);
  ::close(report[0]);
  ::waitpid(child, nullptr, 0);
  ASSERT_GT(got, 0);
  const fs::path left = scratch.dir() / name;
  ASSERT_TRUE(fs::exists(left / "1234.DAT"));
  // Made before the clean-up runs, so that there is a folder in use for it to spare.
  const fs::path mine = platform::PrivateTempDirectory();  // a running process's folder
  const fs::path unknown = scratch.dir() / "qm7140-abcdef";  // no maker's lock in it
  fs::create_directory(unknown);
  // Owner-only like a real private folder, so its mode is not what sets it apart.
  fs::permissions(unknown, fs::perms::owner_all);
  // The result counts the folders removed: just the killed child's, out of the three present.
  EXPECT_EQ(platform::RemoveLeftPrivateFolders(), 1);
  EXPECT_FALSE(fs::exists(left));
  EXPECT_TRUE(fs::exists(mine));
  EXPECT_TRUE(fs::exists(unknown));
  // A second pass finds nothing more to remove, so the two folders that stayed are not counted
  // either.
  EXPECT_EQ(platform::RemoveLeftPrivateFolders(), 0);
  if (old) {
    ::setenv("TMPDIR", saved.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
}

}  // namespace
