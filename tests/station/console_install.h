// ConsoleInstall: a copy of qm7140-console in a folder of its own, so that the settings file
// and kestrel.ini beside it are the test's; every run is bounded in time.
#pragma once

#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/system.h"

namespace station_test {

namespace fs = std::filesystem;

// How the format library lies beside the console: linked to the build's copy, or a copy of
// its own (its folder is then where it looks for a "bootfiles" folder).
enum class FormatLibrary { kLinked, kCopied };

// Exit status of a run that had to be stopped (the status timeout(1) gives).
inline constexpr int kRunTimedOut = 124;

class ConsoleInstall {
 public:
  explicit ConsoleInstall(FormatLibrary library = FormatLibrary::kLinked) {
    std::string pattern = (platform::TempDirectory() / "qm-console-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) dir_ = pattern;
    const fs::path bin = QM_BIN_DIR;
    fs::copy_file(bin / "qm7140-console", dir_ / "qm7140-console");
    for (const auto& entry : fs::directory_iterator(bin)) {
      if (entry.path().string().find(".so") == std::string::npos) continue;
      if (library == FormatLibrary::kCopied && entry.path().filename() == "libfatforge.so") {
        fs::copy_file(entry.path(), dir_ / entry.path().filename());
      } else {
        fs::create_symlink(entry.path(), dir_ / entry.path().filename());
      }
    }
  }
  ~ConsoleInstall() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  ConsoleInstall(const ConsoleInstall&) = delete;
  ConsoleInstall& operator=(const ConsoleInstall&) = delete;

  const fs::path& Dir() const { return dir_; }
  void WriteIni(const std::string& text) { std::ofstream(dir_ / "KVD40RB.INI", std::ios::binary) << text; }
  fs::path Ini() const { return dir_ / "KVD40RB.INI"; }

  // Runs the console with `input` on its standard input; its standard output and status. With
  // a `reader` (a shell command), the console's output goes through it and `out` is what the
  // reader printed. The console is stopped after `seconds` (status kRunTimedOut).
  int Run(const std::string& input, std::string& out, std::string* err = nullptr,
          const std::string& reader = "", int seconds = 120) {
    const fs::path in_file = dir_ / "input.txt";
    const fs::path out_file = dir_ / "output.txt";
    const fs::path err_file = dir_ / "errors.txt";
    const fs::path script = dir_ / "run.sh";
    std::ofstream(in_file) << input;
    const std::string console = "timeout -k 5 " + std::to_string(seconds) + " '" +
                                (dir_ / "qm7140-console").string() + "' < '" + in_file.string() +
                                "' 2> '" + err_file.string() + "'";
    if (reader.empty()) {
      std::ofstream(script) << console << " > '" << out_file.string() << "'\n";
    } else {
      std::ofstream(script) << console << " | " << reader << " > '" << out_file.string()
                            << "'\nexit ${PIPESTATUS[0]}\n";
    }
    const std::string command = "bash '" + script.string() + "'";
    const int status = std::system(command.c_str());
    out = ReadAll(out_file);
    if (err != nullptr) *err = ReadAll(err_file);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  static std::string ReadAll(const fs::path& file) {
    std::ifstream f(file);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }

 private:
  fs::path dir_;
};

// The lines of a text.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The texts the console printed for row `row`, in order.
inline std::vector<std::string> RowTexts(const std::vector<std::string>& lines, int row) {
  const std::string prefix = std::to_string(row) + ": ";
  std::vector<std::string> out;
  for (const std::string& l : lines) {
    if (l.rfind(prefix, 0) == 0) out.push_back(l.substr(prefix.size()));
  }
  return out;
}

}  // namespace station_test
