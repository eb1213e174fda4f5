/*
 * Checks the temp directory, tick counter, program folder and random bytes against the running
 * system.
 */
#include "platform/system.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

TEST(System, TempDirectoryFollowsTmpdirElseTmp) {
  const char* old = std::getenv("TMPDIR");
  // Copied because the setenv calls below may invalidate the pointer getenv returned.
  std::string saved = old ? old : "";
  setenv("TMPDIR", "/var/tmp/qm", 1);
  EXPECT_EQ(platform::TempDirectory(), "/var/tmp/qm");
  setenv("TMPDIR", "", 1);
  EXPECT_EQ(platform::TempDirectory(), "/tmp");
  unsetenv("TMPDIR");
  EXPECT_EQ(platform::TempDirectory(), "/tmp");
  if (old) setenv("TMPDIR", saved.c_str(), 1);
}

TEST(System, TickCountAdvancesInMilliseconds) {
  auto a = platform::TickCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  auto b = platform::TickCount();
  // Unsigned 32-bit subtraction stays right if the counter wraps between the readings. The bound
  // of 25 leaves slack under the 30 ms sleep.
  EXPECT_GE(static_cast<std::uint32_t>(b - a), 25u);
  EXPECT_LT(static_cast<std::uint32_t>(b - a), 5000u);
}

TEST(System, ExecutableDirectoryHoldsTheRunningProgram) {
  auto dir = platform::ExecutableDirectory();
  EXPECT_TRUE(std::filesystem::exists(dir / "platform_tests"));
}

TEST(System, RandomBytesDiffer) {
  std::array<std::uint8_t, 16> a{}, b{};
  ASSERT_TRUE(platform::RandomBytes(a));
  ASSERT_TRUE(platform::RandomBytes(b));
  // Two equal 16-byte draws have a chance of 1 in 2^128.
  EXPECT_NE(a, b);
}

}  // namespace
