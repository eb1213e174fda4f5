// A simulator folder of its own for each test, named to the library through KESTREL_SIM_DIR.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "kestrel/kestrel.h"
#include "kestrel/sim/sim_folder.h"
#include "platform/system.h"

namespace kestrel_test {

// Gives each test an empty simulator folder and closes what it opened. SetUp creates the folder
// and publishes its path in the environment, so it must run before the library is called. Plug
// adds disks there, the open helpers collect their handles in one list, and TearDown closes that
// list before deleting the folder.
inline const char kFirmwareId[27] = "QM7140SECRAUTO  RuzUD202";

class SimFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (platform::TempDirectory() / "kestrel-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so the pattern then holds the real path.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    ::setenv("KESTREL_SIM_DIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    CloseAll();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  kestrel::sim::CSimFolder Folder() const { return kestrel::sim::CSimFolder(dir_); }

  std::uint32_t Plug(const kestrel::sim::DiskDescription& d = {}) {
    std::string error;
    const auto n = Folder().Plug(d, error);
    EXPECT_NE(n, 0u) << error;
    return n;
  }

  // Opens every plugged disk with the supported identifier; the handles are closed at the end.
  std::vector<DeviceHandle> OpenAll(const char* id = kFirmwareId) {
    std::array<DeviceHandle, 30> handles{};
    int32_t count = -1;
    EXPECT_NE(DiskInit(handles.data(), 30, &count, id), 0);
    // A count left at -1 or negative yields an empty list, not an invalid range.
    std::vector<DeviceHandle> out(handles.begin(), handles.begin() + std::max(count, 0));
    open_.insert(open_.end(), out.begin(), out.end());
    return out;
  }

  DeviceHandle OpenOne(const kestrel::sim::DiskDescription& d = {}) {
    Plug(d);
    // Opens every disk plugged so far, not just the new one, and returns the last handle.
    auto all = OpenAll(nullptr);
    return all.empty() ? nullptr : all.back();
  }

  void CloseAll() {
    DiskExit(open_.data(), static_cast<int32_t>(open_.size()));
    open_.clear();
  }

  std::filesystem::path dir_;
  std::vector<DeviceHandle> open_;
};

}  // namespace kestrel_test
