/*
 * Checks which environment variables survive when a program runs with raised rights, and that
 * nothing is dropped when it does not. The first test asks only the name rule, so it needs no
 * rights; the second changes the real process environment and clears its variable afterwards.
 */
#include "platform/secure_environment.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace {

struct VariableCase {
  const char* name;
  bool kept;
};

TEST(SecureEnvironment, KeepsTheSessionLocaleAndStationButNothingThatNamesCode) {
  // Names must match whole, so DISPLAYX is refused though DISPLAY is kept. LC_ works as a prefix
  // that needs something after it: LC_ALL passes, a bare LC_ does not.
  const VariableCase cases[] = {
      {"DISPLAY", true},           {"XAUTHORITY", true},       {"WAYLAND_DISPLAY", true},
      {"XDG_RUNTIME_DIR", true},   {"HOME", true},             {"LANG", true},
      {"LC_ALL", true},            {"LC_MESSAGES", true},      {"QM7140_HOME", true},
      {"KESTREL_BACKEND", true},   {"KESTREL_SIM_DIR", true},  {"QT_QPA_PLATFORM", true},
      {"QT_PLUGIN_PATH", false},   {"QT_QPA_PLATFORM_PLUGIN_PATH", false},
      {"LIBGL_DRIVERS_PATH", false}, {"GBM_BACKENDS_PATH", false},
      {"__EGL_VENDOR_LIBRARY_DIRS", false}, {"LD_PRELOAD", false}, {"GCONV_PATH", false},
      {"XDG_DATA_DIRS", false},    {"LC_", false},             {"DISPLAYX", false},
      {"", false}};
  for (const VariableCase& c : cases) {
    EXPECT_EQ(platform::KeptWithRaisedRights(c.name), c.kept) << c.name;
  }
}

TEST(SecureEnvironment, AProgramWithoutRaisedRightsKeepsItsWholeEnvironment) {
  ASSERT_FALSE(platform::RunsWithRaisedRights()) << "the tests run without a capability";
  ::setenv("QT_PLUGIN_PATH", "/tmp/plugins", 1);
  // Without raised rights this call must leave even a variable from the refused list in place.
  platform::ForgetUnsafeEnvironment();
  const char* value = std::getenv("QT_PLUGIN_PATH");
  ASSERT_NE(value, nullptr);
  EXPECT_STREQ(value, "/tmp/plugins");
  ::unsetenv("QT_PLUGIN_PATH");
}

}  // namespace
