// SimDisks: a private simulator folder for one test, driven through kestrel-sim.
//
// Points the device library at a fresh temporary folder (KESTREL_SIM_DIR) and plugs and
// unplugs simulated disks with the real kestrel-sim tool of this build.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "engine/device_table.h"
#include "kestrel/sim/sim_state.h"
#include "platform/system.h"

namespace engine_test {

class SimDisks {
 public:
  SimDisks() {
    std::string pattern = (platform::TempDirectory() / "qm-sim-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) dir_ = pattern;
    ::setenv("KESTREL_BACKEND", "sim", 1);
    ::setenv("KESTREL_SIM_DIR", dir_.c_str(), 1);
    engine::ResetDeviceTable();
  }
  ~SimDisks() {
    engine::ResetDeviceTable();
    Run("unplug --all");
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  SimDisks(const SimDisks&) = delete;
  SimDisks& operator=(const SimDisks&) = delete;

  // Plugs a disk with kestrel-sim's plug options; its number, or -1 when the tool failed.
  int Plug(const std::string& options = "") {
    std::string out;
    if (Run("plug " + options, &out) != 0) return -1;
    return std::atoi(out.c_str());
  }
  bool Unplug(int number) { return Run("unplug " + std::to_string(number)) == 0; }
  // Pulls the disk and puts it in again: handles opened before stay silent.
  bool Replug(int number) { return Run("replug " + std::to_string(number)) == 0; }
  bool SetWriteProtect(int number, bool on) {
    return Run("set " + std::to_string(number) + " --write-protect " + (on ? "on" : "off")) == 0;
  }
  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path DiskDir(int number) const { return dir_ / ("disk-" + std::to_string(number)); }

  // The command blocks disk `number` has received since it was plugged, as kestrel-sim lists
  // them; -1 when the list does not show it.
  long Commands(int number) {
    std::string list;
    if (Run("list", &list) != 0) return -1;
    const std::string head = std::to_string(number) + " ";
    for (std::size_t at = 0; at < list.size();) {
      const std::size_t end = std::min(list.find('\n', at), list.size());
      const std::string line = list.substr(at, end - at);
      at = end + 1;
      if (line.rfind(head, 0) != 0) continue;
      const auto field = line.find(" commands=");
      return field == std::string::npos ? -1 : std::atol(line.c_str() + field + 10);
    }
    return -1;
  }

  // The name the device library gives disk `number`.
  static std::string Name(int number) { return "sim" + std::to_string(number); }

  static std::string Tool() { return std::string(QM_BIN_DIR) + "/kestrel-sim"; }

 private:
  int Run(const std::string& args, std::string* out = nullptr) {
    const std::string command = Tool() + " --dir '" + dir_.string() + "' " + args + " 2>&1";
    std::FILE* p = ::popen(command.c_str(), "r");
    if (p == nullptr) return -1;
    char buffer[256];
    std::string text;
    while (std::fgets(buffer, sizeof buffer, p) != nullptr) text += buffer;
    const int status = ::pclose(p);
    if (out != nullptr) *out = text;
    return status;
  }

  std::filesystem::path dir_;
};

}  // namespace engine_test
