// Which backend the library's settings make.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "kestrel/backend_holder.h"
#include "kestrel/device_problem.h"
#include "kestrel/kestrel.h"
#include "kestrel/library_settings.h"
#include "kestrel/sg/sg_backend.h"
#include "kestrel/sim/sim_backend.h"

namespace {

using namespace kestrel;

TEST(BackendChoice, SimulatorByDefaultSgWhenNamed) {
  struct Case {
    const char* env;
    const char* ini;
    bool sim, sg;
  };
  const Case cases[] = {
      {nullptr, "", true, false},                      // nothing named: the simulator
      {nullptr, "BACKEND=sg\n", false, true},          // kestrel.ini beside the program
      {nullptr, "backend = SG\r\n", false, true},
      {"sim", "BACKEND=sg\n", true, false},            // the variable overrides the file
      {"sg", "BACKEND=sim\n", false, true},
      {"", "BACKEND=sg\n", false, true},               // an empty variable names nothing
      {"usb", "", false, false},                       // no such backend: no devices at all
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.env ? c.env : "(unset)") + " / " + c.ini);
    const auto backend = MakeBackend(ResolveSettings(c.env, nullptr, c.ini, "/opt/station"));
    EXPECT_EQ(dynamic_cast<sim::CSimBackend*>(backend.get()) != nullptr, c.sim);
    EXPECT_EQ(dynamic_cast<sg::CSgBackend*>(backend.get()) != nullptr, c.sg);
  }
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A backend the library does not have serves no devices, and says so once however often the
// library is called.
TEST(BackendChoice, AnUnknownBackendIsSaidOnce) {
  ::setenv("KESTREL_BACKEND", "nosuch", 1);
  TakeDeviceProblem();
  testing::internal::CaptureStderr();
  for (int i = 0; i < 5; ++i) {
    DeviceHandle handles[4] = {};
    std::int32_t count = -1;
    ::DiskInit(handles, 4, &count, nullptr);
    EXPECT_EQ(count, 0);
  }
  const std::string said = testing::internal::GetCapturedStderr();
  ::unsetenv("KESTREL_BACKEND");
  EXPECT_EQ(Count(said, "\"nosuch\""), 1u) << said;
  const auto problem = TakeDeviceProblem();
  ASSERT_TRUE(problem.has_value());
  EXPECT_NE(problem->find("\"nosuch\""), std::string::npos) << *problem;
}

// kestrel.ini in any form but a regular file of bounded size is not read, and that is said once
// until the file is usable again.
TEST(BackendChoice, ASettingsFileThatIsNoRegularFileIsNotReadAndSaidOnce) {
  std::string pattern = (std::filesystem::temp_directory_path() / "kestrel-ini-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path dir = pattern;
  const std::filesystem::path file = dir / kSettingsFile;
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  testing::internal::CaptureStderr();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ReadSettingsFile(file), "");
  std::filesystem::remove(file);
  std::ofstream(file) << "BACKEND=sg\n";
  EXPECT_EQ(ReadSettingsFile(file), "BACKEND=sg\n");
  std::filesystem::remove(file);
  std::filesystem::create_symlink("/dev/zero", file);
  EXPECT_EQ(ReadSettingsFile(file), "");
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(Count(said, file.string()), 2u) << "once for the FIFO, once for /dev/zero\n" << said;
  std::filesystem::remove_all(dir);
}

}  // namespace
