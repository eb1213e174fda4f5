// The programs as a package installs them: each answers --version, and each keeps its files in
// the station's folder that QM7140_HOME names instead of beside the program.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "platform/station_folder.h"
#include "platform/system.h"
#include "platform/version.h"

namespace {

namespace fs = std::filesystem;

// Runs a shell command, bounded in time; its standard output and exit status.
int RunShell(const std::string& command, std::string& out, int seconds = 120) {
  const std::string bounded = "timeout -k 5 " + std::to_string(seconds) + " sh -c '" + command + "'";
  std::FILE* p = ::popen(bounded.c_str(), "r");
  if (p == nullptr) return -1;
  char buffer[512];
  out.clear();
  while (std::fgets(buffer, sizeof buffer, p) != nullptr) out += buffer;
  const int status = ::pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class VersionAnswer : public ::testing::TestWithParam<const char*> {};

TEST_P(VersionAnswer, ProgramPrintsItsNameAndTheProjectsVersion) {
  const std::string program = GetParam();
  const fs::path path = fs::path(QM_BIN_DIR) / program;
  if (!fs::exists(path)) GTEST_SKIP() << program << " is not part of this build";
  std::string out;
  // No display and no settings are needed to answer.
  ASSERT_EQ(RunShell("env -u DISPLAY -u WAYLAND_DISPLAY " + path.string() + " --version", out), 0);
  EXPECT_EQ(out, program + " " + std::string(platform::ProgramVersion()) + "\n");
}

INSTANTIATE_TEST_SUITE_P(Programs, VersionAnswer,
                         ::testing::Values("qm7140", "qm7140-console", "qm7140-line",
                                           "kestrel-sim", "kestrel-usb"));

TEST(Version, StartsWithTheProjectsVersion) {
  const std::string version(platform::ProgramVersion());
  EXPECT_EQ(version.rfind(QM_PROJECT_VERSION, 0), 0u) << version;
  // A Debian version: digits first, then only letters, digits and . + ~
  ASSERT_FALSE(version.empty());
  EXPECT_TRUE(version[0] >= '0' && version[0] <= '9') << version;
  EXPECT_EQ(version.find_first_not_of(
                "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.+~"),
            std::string::npos)
      << version;
}

TEST(Version, OtherArgumentsAreNoVersionRequest) {
  const char* const with_more[] = {"p", "--version", "x", nullptr};
  const char* const other[] = {"p", "--versions", nullptr};
  const char* const none[] = {"p", nullptr};
  std::FILE* sink = std::tmpfile();
  ASSERT_NE(sink, nullptr);
  EXPECT_FALSE(platform::AnswerVersionRequest(3, with_more, "p", sink));
  EXPECT_FALSE(platform::AnswerVersionRequest(2, other, "p", sink));
  EXPECT_FALSE(platform::AnswerVersionRequest(1, none, "p", sink));
  EXPECT_EQ(std::ftell(sink), 0L);
  std::fclose(sink);
}

// A station folder named by QM7140_HOME holds the settings, the device library's kestrel.ini,
// the simulated disks (its default SIM_DIR), the records and the month's count; the program's
// own folder stays as it was.
TEST(StationHome, ConsoleAndSimulatorKeepEverythingInTheNamedFolder) {
  std::string pattern = (platform::TempDirectory() / "qm-home-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path home = pattern;
  fs::copy_file(fs::path(QM_SOURCE_DIR) / "resources/settings/KVD40RB.INI", home / "KVD40RB.INI");
  std::ofstream(home / "kestrel.ini") << "BACKEND=sim\n";
  const fs::path bin = QM_BIN_DIR;
  const fs::path beside = bin / "KVD40RB.INI";
  const bool had_beside = fs::exists(beside);
  const std::string beside_before = had_beside ? ReadAll(beside) : "";

  const std::string env = "env -u KESTREL_BACKEND -u KESTREL_SIM_DIR QM7140_HOME=" + home.string();
  std::string out;
  ASSERT_EQ(RunShell(env + " " + (bin / "kestrel-sim").string() + " plug --blocks 256", out), 0) << out;
  EXPECT_EQ(out, "1\n");
  EXPECT_TRUE(fs::exists(home / "kestrel-sim-disks" / "disk-1")) << "the disk lies elsewhere";

  ASSERT_EQ(RunShell("printf \"start\\nwait\\nexit\\n\" | " + env + " " +
                    (bin / "qm7140-console").string() + " 2>&1",
                out),
            0)
      << out;
  EXPECT_NE(out.find("1: 格式化完成。"), std::string::npos) << out;
  const std::string ini = ReadAll(home / "KVD40RB.INI");
  EXPECT_TRUE(std::regex_search(ini, std::regex("(^|\n)MONTH=1\r?\n"))) << ini;
  bool produced = false;
  for (const auto& entry : fs::directory_iterator(home)) {
    if (entry.path().extension() == ".csv") {
      produced = ReadAll(entry.path()).find(",produced,") != std::string::npos;
    }
  }
  EXPECT_TRUE(produced) << "no production record with the disk in " << home;
  EXPECT_EQ(fs::exists(beside), had_beside);
  if (had_beside) {
    EXPECT_EQ(ReadAll(beside), beside_before);
  }

  RunShell(env + " " + (bin / "kestrel-sim").string() + " unplug --all", out);
  std::error_code ec;
  fs::remove_all(home, ec);
}

}  // namespace
