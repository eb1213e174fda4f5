/*
 * Works out which backend serves the devices and where the simulator's disks lie. CurrentSettings
 * gets the settings text from ReadSettingsFile and hands it, with two environment variables and
 * the station's folder, to ResolveSettings, which itself reads neither files nor the environment.
 * An unusable settings file is posted as a problem and then counts as empty text, so the variables
 * and defaults still apply.
 */
#include "kestrel/library_settings.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "kestrel/device_problem.h"
#include "platform/regular_file.h"
#include "platform/station_folder.h"

namespace kestrel {

namespace {

// The result is a view into the caller's text, so that text must outlive it. The casts matter
// because isspace is undefined for negative char values.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

std::string Upper(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return out;
}

}  // namespace

LibrarySettings ResolveSettings(const char* env_backend, const char* env_sim_dir,
                                std::string_view ini_text, const std::filesystem::path& folder) {
  LibrarySettings s;
  std::string ini_dir;
  std::size_t start = 0;
  // The last line needs no newline: end becomes the text's size, start one more, and the loop
  // stops before substr could throw.
  while (start <= ini_text.size()) {
    std::size_t end = ini_text.find('\n', start);
    if (end == std::string_view::npos) end = ini_text.size();
    const std::string_view line = Trim(ini_text.substr(start, end - start));
    start = end + 1;
    // Section headers are skipped like comments, so a key counts in whatever section it stands.
    if (line.empty() || line[0] == ';' || line[0] == '#' || line[0] == '[') continue;
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string key = Upper(Trim(line.substr(0, eq)));
    const std::string_view value = Trim(line.substr(eq + 1));
    // An empty value leaves the earlier choice alone; of several non-empty lines the last wins.
    if (key == "BACKEND" && !value.empty()) s.backend = std::string(value);
    if (key == "SIM_DIR" && !value.empty()) ini_dir = std::string(value);
  }
  if (env_backend && *env_backend) s.backend = env_backend;
  std::filesystem::path dir = env_sim_dir && *env_sim_dir ? std::filesystem::path(env_sim_dir)
                              : !ini_dir.empty()          ? std::filesystem::path(ini_dir)
                                                          : std::filesystem::path(kDefaultSimFolder);
  s.sim_dir = dir.is_absolute() ? dir : folder / dir;
  // Lower-cased after the choice, so "SG" from either source equals kBackendSg.
  std::transform(s.backend.begin(), s.backend.end(), s.backend.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string ReadSettingsFile(const std::filesystem::path& file) {
  platform::RegularFile in(file, platform::kMaxSettingsFileBytes, platform::Links::kFollow);
  std::string text;
  const bool read = in.ok() && in.ReadAll(text);
  // A missing file is a normal state: it also clears the earlier report, so a later refusal is
  // reported anew.
  if (read || in.refusal() == platform::FileRefusal::kMissing) {
    ForgetReport(kSettingsFile);
    return text;
  }
  DeviceProblem problem;
  problem.kind = DeviceProblemKind::kSettingsFile;
  problem.text = "kestrel: " + file.string() + " is " +
                 (in.ok() ? std::string("unreadable") : platform::DescribeRefusal(in)) + "; its settings are not used";
  problem.node = file.string();
  ReportOnce(kSettingsFile, std::move(problem));
  // Returns a fresh empty string rather than text, so a read that failed midway leaves no partial
  // settings.
  return {};
}

LibrarySettings CurrentSettings() {
  const auto& folder = platform::StationFolder();
  const std::string text = ReadSettingsFile(folder / kSettingsFile);
  return ResolveSettings(std::getenv("KESTREL_BACKEND"), std::getenv("KESTREL_SIM_DIR"), text,
                         folder);
}

}  // namespace kestrel
