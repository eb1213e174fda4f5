// Reads CSV with Python's csv module (strict mode), an independent judge of what the station
// writes: rows of fields, or no value when Python refused the file. And local calendar times
// for the record tests' clocks.
#pragma once

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace station_test {

inline std::optional<std::string> RunPython(const std::string& script, const std::string& arg) {
  const std::string command = "python3 -c '" + script + "' '" + arg + "' 2>/dev/null";
  std::FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return std::nullopt;
  std::string out;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, p) != nullptr) out += buffer;
  if (::pclose(p) != 0) return std::nullopt;
  return out;
}

inline std::string FromHex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// Each row comes back as its fields' UTF-8 bytes in hex, joined by ",".
inline std::optional<std::vector<std::vector<std::string>>> PythonCsvRows(
    const std::filesystem::path& file) {
  const std::string script =
      "import csv,sys\n"
      "with open(sys.argv[1], newline=\"\", encoding=\"utf-8\", errors=\"strict\") as f:\n"
      "    for row in csv.reader(f, strict=True):\n"
      "        print(\",\".join(x.encode(\"utf-8\").hex() for x in row))\n";
  const std::optional<std::string> out = RunPython(script, file.string());
  if (!out) return std::nullopt;
  std::vector<std::vector<std::string>> rows;
  std::size_t at = 0;
  while (at < out->size()) {
    const std::size_t end = out->find('\n', at);
    const std::string line = out->substr(at, end - at);
    at = end == std::string::npos ? out->size() : end + 1;
    std::vector<std::string> fields;
    std::size_t from = 0;
    for (;;) {
      const std::size_t comma = line.find(',', from);
      fields.push_back(FromHex(line.substr(from, comma - from)));
      if (comma == std::string::npos) break;
      from = comma + 1;
    }
    rows.push_back(std::move(fields));
  }
  return rows;
}

// The calendar time Python reads from an ISO 8601 text with its offset; no value when Python
// cannot read it.
inline std::optional<std::time_t> PythonIsoTime(const std::string& text) {
  const std::string script =
      "import sys,datetime\n"
      "d = datetime.datetime.strptime(sys.argv[1], \"%Y-%m-%dT%H:%M:%S%z\")\n"
      "print(int(d.timestamp()))\n";
  const std::optional<std::string> out = RunPython(script, text);
  if (!out || out->empty()) return std::nullopt;
  return static_cast<std::time_t>(std::stoll(*out));
}

// A local calendar time.
inline std::time_t Local(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

}  // namespace station_test
