/*
 * Pins down how CProfile reads and writes an INI file: where texts are cut, when the default is
 * taken, how numbers are parsed, and that a write changes only the line it concerns. The fixture
 * gives each test a temporary folder and a path in it, with no file there until the test or a
 * write makes one. Writes return nonzero on success; after a failed one the tests compare the old
 * bytes and several also look for leftover temporary files. Some tests change permissions, the
 * user or the file-size limit, and must put these back before they check the files.
 */
#include "config/profile.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "config/test_files.h"

namespace config {
namespace {

using config_test::ReadFile;
using config_test::TempFolder;
using config_test::WriteFile;
using namespace std::string_literals;

class ProfileFile : public testing::Test {
 protected:
  TempFolder folder;
  std::string ini = folder.File("KVD40RB.INI");
};

TEST_F(ProfileFile, ReadStringCutsToTheBufferAndReportsTheCount) {
  WriteFile(ini, "[S]\r\nlong=" + std::string(1000, 'x') + "\r\nshort=abc\r\nempty=\r\n");
  CProfile profile(ini);
  // `size` counts the terminating null: "abc" needs 4 to come back whole, 3 gives "ab" and 1 gives
  // an empty text. The returned count leaves the null out.
  struct Case {
    const char* key;
    const char* default_text;
    int size;
    std::string expected;
  } cases[] = {
      {"long", nullptr, kTextReadSize, std::string(999, 'x')},
      {"short", nullptr, 4, "abc"},
      {"short", nullptr, 3, "ab"},
      {"short", nullptr, 1, ""},
      {"missing", "dflt", 100, "dflt"},
      {"missing", "dflt", 3, "df"},
      {"missing", nullptr, 100, ""},
      {"empty", "dflt", 100, ""},  // a present empty value is no missing key
  };
  for (const Case& c : cases) {
    // Filled with '#', so a result without its terminating null would show up as extra characters
    // in the comparison.
    std::string buffer(1200, '#');
    int count = profile.ReadString("S", c.key, c.default_text, buffer.data(), c.size);
    EXPECT_EQ(count, static_cast<int>(c.expected.size())) << c.key << " " << c.size;
    EXPECT_EQ(std::string(buffer.c_str()), c.expected) << c.key << " " << c.size;
    // The overload that returns a text must cut at the same place as the one that fills a buffer.
    // It gets "" where the case has a null default.
    EXPECT_EQ(profile.ReadString("S", c.key, c.default_text ? c.default_text : "", c.size).bytes(),
              c.expected);
  }
  // With size 0 there is no room even for the null, so the buffer must stay untouched.
  char untouched = '#';
  EXPECT_EQ(profile.ReadString("S", "short", nullptr, &untouched, 0), 0);
  EXPECT_EQ(untouched, '#');
}

TEST_F(ProfileFile, MissingFilesAndFoldersGiveTheDefault) {
  // Three ways to have no readable file: it is missing, its folder is missing, or the path is
  // itself a folder.
  for (const std::string& path : {ini, folder.File("no/such/folder/KVD40RB.INI"),
                                  folder.path().string()}) {
    CProfile profile(path);
    char buffer[16];
    EXPECT_EQ(profile.ReadString("S", "k", "d", buffer, sizeof buffer), 1) << path;
    EXPECT_STREQ(buffer, "d");
    std::int32_t number = 0;
    // The return value 0 says that the key was not found, yet the output is still set to the
    // default.
    EXPECT_EQ(profile.ReadInt("S", "k", 42, number), 0);
    EXPECT_EQ(number, 42);
  }
}

TEST_F(ProfileFile, ReadIntTakesTheDefaultOnlyForAnEmptyValue) {
  // A value of blanks only counts as empty, so it gives 77 like a missing key. Text without
  // leading digits is present and reads as 0, and "12abc" stops at the first letter and gives 12.
  WriteFile(ini, "[S]\nletters=abc\nmixed=12abc\nneg= -5 \nempty=\nblank=   \n");
  CProfile profile(ini);
  struct Case {
    const char* key;
    int present;
    std::int32_t expected;
  } cases[] = {
      {"letters", 1, 0}, {"mixed", 1, 12}, {"neg", 1, -5},
      {"empty", 0, 77},  {"blank", 0, 77}, {"missing", 0, 77},
  };
  for (const Case& c : cases) {
    std::int32_t out = -1;
    EXPECT_EQ(profile.ReadInt("S", c.key, 77, out), c.present) << c.key;
    EXPECT_EQ(out, c.expected) << c.key;
  }
}

TEST_F(ProfileFile, ReadHexNumberJoinsTheBytesBigEndian) {
  // Characters that are no hex digits drop out, and the rest are paired into bytes from the left,
  // an odd last digit filling the high half: ABC becomes AB C0, and 0x12 becomes 01 20. Five bytes
  // are too many for 32 bits, so 123456789A loses its first byte. "zz" is present but has no
  // digits, which gives 0 and not the default.
  WriteFile(ini, "[S]\na=1234\nb=ABC\nc=0x12\nd=\ne=123456789A\nf=zz\ng=ab cd\n");
  CProfile profile(ini);
  struct Case {
    const char* key;
    int present;
    std::uint32_t expected;
  } cases[] = {
      {"a", 1, 0x1234}, {"b", 1, 0xABC0},     {"c", 1, 0x0120}, {"d", 0, 0xBEEF},
      {"e", 1, 0x3456789A}, {"f", 1, 0},      {"g", 1, 0xABCD}, {"missing", 0, 0xBEEF},
  };
  for (const Case& c : cases) {
    // No case expects 1, so an output that was not written fails the comparison.
    std::uint32_t out = 1;
    EXPECT_EQ(profile.ReadHexNumber("S", c.key, 0xBEEF, out), c.present) << c.key;
    EXPECT_EQ(out, c.expected) << c.key;
  }
}

TEST_F(ProfileFile, AWriteToAMissingFileCreatesFileSectionAndKey) {
  CProfile profile(ini);
  EXPECT_NE(profile.WriteString("PRODUCE", "MONTH", "5"), 0);
  EXPECT_EQ(ReadFile(ini), "[PRODUCE]\r\nMONTH=5\r\n");
  EXPECT_NE(profile.WriteInt("PRODUCE", "DAY", -12), 0);
  EXPECT_NE(profile.WriteInt("SYSTEM", "CHANGE", 2147483647), 0);
  EXPECT_EQ(ReadFile(ini), "[PRODUCE]\r\nMONTH=5\r\nDAY=-12\r\n[SYSTEM]\r\nCHANGE=2147483647\r\n");
  std::int32_t day = 0;
  // Section and key are found whatever their letter case; both were written in capitals above.
  EXPECT_EQ(profile.ReadInt("produce", "day", 0, day), 1);
  EXPECT_EQ(day, -12);
  EXPECT_EQ(folder.Names(), std::vector<std::string>{"KVD40RB.INI"}) << "no temporary file left";
}

// A file as an operator leaves it after editing in a GBK text editor: CR LF, comments, blank
// lines, odd spacing and case, keys the station does not know, Chinese texts.
const std::string kHandEdited =
    "; \xd5\xbe\xb5\xe3\xc9\xe8\xd6\xc3 (station settings)\r\n"
    "\r\n"
    "[KVD40RB_IIR]\r\n"
    "scan_grade = 1   \r\n"
    "DISK_NAME=\xd0\xc7\xb9\xe2\xd3\xc5\xc5\xcc\r\n"
    "V_NAME = \"Falcon 8\"\r\n"
    "P_NAME=\xb7\xc9\xd3\xa5\xbf\xc6\xbc\xbc\r\n"
    "CUSTOM_NOTE=\xb1\xb8\xd7\xa2\t\r\n"
    "\r\n"
    "[SYSTEM]\r\n"
    "SERIALOPNO=0\r\n"
    "[PRODUCE]\r\n"
    "MONTH=120\r\n"
    "DAY=0";

TEST_F(ProfileFile, AHandEditedGbkFileRoundTripsExceptTheKeysWritten) {
  WriteFile(ini, kHandEdited);
  CProfile profile(ini);
  // Writing what the file already holds changes nothing.
  EXPECT_NE(profile.WriteString("KVD40RB_IIR", "DISK_NAME", "\xd0\xc7\xb9\xe2\xd3\xc5\xc5\xcc"), 0);
  EXPECT_EQ(ReadFile(ini), kHandEdited);

  // The key is found although the file spells it in lower case. Its spelling and the blanks around
  // the equals sign stay, while the blanks after the old value go with it.
  EXPECT_NE(profile.WriteInt("KVD40RB_IIR", "SCAN_GRADE", 2), 0);
  EXPECT_NE(profile.WriteString("KVD40RB_IIR", "P_NAME", "\xd0\xc2\xb3\xa7"), 0);
  EXPECT_NE(profile.WriteInt("PRODUCE", "MONTH", 123), 0);
  // VID is new to its section, so it goes behind the section's last key and before the blank line
  // that separates it from [SYSTEM].
  EXPECT_NE(profile.WriteString("KVD40RB_IIR", "VID", "3A7C"), 0);
  EXPECT_NE(profile.WriteString("CAPACITY", "F1G", "900"), 0);
  std::string expected = kHandEdited;
  // An ASSERT inside a lambda leaves only the lambda. If `from` is not found, the failure is
  // recorded and the test goes on with `expected` unchanged.
  auto replace = [&](const std::string& from, const std::string& to) {
    std::size_t at = expected.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    expected.replace(at, from.size(), to);
  };
  replace("scan_grade = 1   \r\n", "scan_grade = 2\r\n");
  replace("P_NAME=\xb7\xc9\xd3\xa5\xbf\xc6\xbc\xbc\r\n", "P_NAME=\xd0\xc2\xb3\xa7\r\n");
  replace("CUSTOM_NOTE=\xb1\xb8\xd7\xa2\t\r\n",
          "CUSTOM_NOTE=\xb1\xb8\xd7\xa2\t\r\nVID=3A7C\r\n");
  replace("MONTH=120", "MONTH=123");
  // The file ended in "DAY=0" without a line end, so one has to come before the new section
  // header; otherwise the header would become part of DAY's value.
  expected += "\r\n[CAPACITY]\r\nF1G=900\r\n";
  EXPECT_EQ(ReadFile(ini), expected);

  char buffer[kTextReadSize];
  // The length is 8 because the quotes around the value in the file are not part of the text that
  // is read.
  EXPECT_EQ(profile.ReadString("KVD40RB_IIR", "v_name", nullptr, buffer, sizeof buffer), 8);
  EXPECT_STREQ(buffer, "Falcon 8");
  EXPECT_EQ(profile.ReadString("KVD40RB_IIR", "CUSTOM_NOTE").bytes(), "\xb1\xb8\xd7\xa2");
}

TEST_F(ProfileFile, ReadsLargeBinaryFilesByTheRules) {
  // The literal is split after \x7f because the E that follows would be read as another hex digit.
  // The s suffix keeps the embedded nulls, which a plain C string would end at.
  std::string content = "\x7f" "ELF\0\0\x01\xff\n[S]\n"s;
  content += "big=" + std::string(1024 * 1024, 'a') + "\n";
  // Neither the line with a null in it nor the unclosed "[S" may end the section: j must still be
  // found in S, and the lone CR must not become part of its value.
  content += "nul\0line\nk = v \n[S\nj=1\r"s;
  WriteFile(ini, content);
  CProfile profile(ini);
  EXPECT_EQ(profile.ReadString("S", "big").bytes(), std::string(999, 'a'));
  EXPECT_EQ(profile.ReadString("S", "k").bytes(), "v");
  std::int32_t j = 0;
  EXPECT_EQ(profile.ReadInt("S", "j", 5, j), 1);
  EXPECT_EQ(j, 1);
  EXPECT_NE(profile.WriteString("S", "k", "w"), 0);
  std::string expected = content;
  // Only the value and the blank behind it change; the nulls, the value of one mebibyte and the
  // broken header have to come back byte for byte.
  expected.replace(expected.find("k = v "), 6, "k = w");
  EXPECT_EQ(ReadFile(ini), expected);
}

TEST_F(ProfileFile, AReadOnlyFileIsMadeWritableByItsOwner) {
  WriteFile(ini, "[S]\nk=1\n");
  ASSERT_EQ(::chmod(ini.c_str(), 0444), 0);
  // Constructing the CProfile is enough to add the owner's write bit: 0444 becomes 0644 before
  // anything is read or written.
  CProfile profile(ini);
  struct stat info {};
  ASSERT_EQ(::stat(ini.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  EXPECT_EQ(profile.ReadString("S", "k").bytes(), "1");
  EXPECT_NE(profile.WriteString("S", "k", "2"), 0);
  ASSERT_EQ(::stat(ini.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u) << "the replacement keeps the file's mode";
  EXPECT_EQ(ReadFile(ini), "[S]\nk=2\n");
}

TEST_F(ProfileFile, TheConstructorCreatesNoFile) {
  CProfile profile(ini);
  EXPECT_FALSE(std::filesystem::exists(ini));
  EXPECT_EQ(profile.path(), ini);
}

TEST_F(ProfileFile, AWriteThroughASymbolicLinkReplacesTheTarget) {
  std::string target = folder.File("real.ini");
  WriteFile(target, "[S]\nk=1\n");
  std::filesystem::create_symlink(target, ini);
  // The new content has to land in real.ini. Replacing the link itself would leave a plain file in
  // its place and the target still at k=1.
  EXPECT_NE(CProfile(ini).WriteString("S", "k", "2"), 0);
  EXPECT_TRUE(std::filesystem::is_symlink(ini));
  EXPECT_EQ(ReadFile(target), "[S]\nk=2\n");
}

TEST_F(ProfileFile, WritesThatCannotBeDoneReportZeroAndLeaveTheOldFile) {
  WriteFile(ini, "[S]\nk=1\n");
  std::string blocker = folder.File("plain-file");
  WriteFile(blocker, "not a folder");
  // The paths fail in different ways: the folder is missing, a plain file stands where a folder is
  // needed, or the path names a folder.
  for (const std::string& path :
       {folder.File("missing/KVD40RB.INI"), blocker + "/KVD40RB.INI", folder.path().string()}) {
    EXPECT_EQ(CProfile(path).WriteString("S", "k", "2"), 0) << path;
  }
  // Written as it is, this value would add a line "j=3" and so a second key. An equals sign in a
  // key would be read back as the end of a shorter key.
  EXPECT_EQ(CProfile(ini).WriteString("S", "k", "2\r\nj=3"), 0) << "a line end in the value";
  EXPECT_EQ(CProfile(ini).WriteString("S", "k=", "2"), 0) << "an equals sign in the key";
  EXPECT_FALSE(std::filesystem::exists(folder.File("missing")));
  EXPECT_EQ(ReadFile(ini), "[S]\nk=1\n");
  EXPECT_EQ(ReadFile(blocker), "not a folder");
}

// Runs `write` as a user that owns nothing here: in a child that drops to "nobody" when the
// tests run as root (root may write anywhere), else in this process. The write's result.
template <typename Write>
int WriteAsOtherUser(Write write) {
  if (::geteuid() != 0) return write();
  // Root rights given up with setuid cannot be taken back, so a child does it and the test process
  // keeps the rights it needs for the later chmod calls.
  pid_t child = ::fork();
  if (child == 0) {
    // The group goes first, since after setuid the process may no longer change it. Status 99
    // marks a failed drop, apart from the 0 or 1 of the write, and _exit skips the exit handlers
    // the child inherited from the test process.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(99);
    ::_exit(write() == 0 ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // A child that crashed or kept its rights gives -1, so the caller cannot take it for a refused
  // write, which is 0.
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 99) return -1;
  return WEXITSTATUS(status);
}

TEST_F(ProfileFile, AReadOnlyFolderOrAFileOfAnotherOwnerIsNotReplaced) {
  ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
  std::string writable = folder.File("writable.ini");
  std::string foreign = folder.File("foreign.ini");
  WriteFile(writable, "[S]\nk=1\n");
  WriteFile(foreign, "[S]\nk=1\n");
  // The file itself is open to everyone, so only the read-only folder can make its write fail.
  ASSERT_EQ(::chmod(writable.c_str(), 0666), 0);
  ASSERT_EQ(::chmod(foreign.c_str(), 0444), 0);
  if (::geteuid() == 0) {
    // A read-only folder, and a read-only file the writer cannot make writable (not its owner).
    ASSERT_EQ(::chmod(folder.path().c_str(), 0555), 0);
    EXPECT_EQ(WriteAsOtherUser([&] { return CProfile(writable).WriteString("S", "k", "2"); }), 0);
    // Now the folder is open to everyone, which leaves the mode and the owner of foreign.ini as
    // the only obstacles.
    ASSERT_EQ(::chmod(folder.path().c_str(), 0777), 0);
    EXPECT_EQ(WriteAsOtherUser([&] { return CProfile(foreign).WriteString("S", "k", "2"); }), 0);
  } else {
    ASSERT_EQ(::chmod(folder.path().c_str(), 0555), 0);
    EXPECT_EQ(CProfile(writable).WriteString("S", "k", "2"), 0);
  }
  // Gives the owner the right to change the folder again; without it, a user other than root could
  // not remove the files in it.
  ASSERT_EQ(::chmod(folder.path().c_str(), 0700), 0);
  EXPECT_EQ(ReadFile(writable), "[S]\nk=1\n");
  EXPECT_EQ(ReadFile(foreign), "[S]\nk=1\n");
  EXPECT_EQ(folder.Names().size(), 2u) << "no temporary file left";
}

// A full disk: the file-size limit makes the temporary file's write fail part way.
TEST_F(ProfileFile, AWriteThatRunsOutOfSpaceLeavesTheOldFileWhole) {
  // The filler brings the file to 3012 bytes, well over the limit of 2048 set below. The two short
  // lines alone would fit, and the write would succeed.
  std::string old = "[S]\r\nk=1\r\n" + std::string(3000, ';') + "\r\n";
  WriteFile(ini, old);
  CProfile profile(ini);
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Going over the file-size limit raises SIGXFSZ, which ends the process by default. When it is
  // ignored, the write call returns an error that CProfile can report.
  auto saved_handler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  // Only the soft limit is lowered; a lowered hard limit could not be raised again without special
  // rights.
  small.rlim_cur = 2048;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The result is kept and checked after the limit and the handler are back, because both hold for
  // the whole process, including whatever the test framework writes to files.
  int result = profile.WriteString("S", "k", "2");
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, saved_handler);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(ReadFile(ini), old);
  EXPECT_EQ(folder.Names(), std::vector<std::string>{"KVD40RB.INI"}) << "temporary file removed";
  EXPECT_NE(profile.WriteString("S", "k", "2"), 0) << "with room again the write succeeds";
}

TEST(ProfilePath, IsTheSettingsFileBesideTheExecutable) {
  const std::string& path = GetProfilePath();
  EXPECT_EQ(path, (platform::ExecutableDirectory() / "KVD40RB.INI").string());
  EXPECT_EQ(&path, &GetProfilePath()) << "built once";
}

}  // namespace
}  // namespace config
