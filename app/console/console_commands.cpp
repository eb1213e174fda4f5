/*
 * Turns one input line into a Command and phrases the answer to a line that matches nothing.
 * ParseCommand cuts the line twice: trimmed as a whole for that answer, and into words to match
 * the verb and the word count. A bad line raises no error here; it comes back as kUnknown.
 */
#include "app/console/console_commands.h"

#include <charconv>
#include <sstream>
#include <vector>

namespace console {
namespace {

std::vector<std::string> Words(std::string_view line) {
  std::vector<std::string> words;
  std::istringstream in{std::string(line)};
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

bool ParseRow(const std::string& text, int& row) {
  int value = 0;
  // from_chars takes no leading blank or plus sign, and the end check refuses what follows the
  // digits: "3x" stops at the x and fails. row is written only on success.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return false;
  if (value < kFirstRow || value > kLastRow) return false;
  row = value;
  return true;
}

std::string Trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(first, last - first + 1));
}

}  // namespace

Command ParseCommand(std::string_view line) {
  Command c;
  c.word = Trim(line);
  const std::vector<std::string> w = Words(line);
  if (w.empty()) return c;
  // A line with words that matches nothing below keeps this kind: "again 17" fails the row range,
  // "stats 3" the word count.
  c.kind = CommandKind::kUnknown;
  const std::string& verb = w[0];
  if (w.size() == 1) {
    if (verb == "start") c.kind = CommandKind::kStart;
    else if (verb == "stats") c.kind = CommandKind::kStats;
    else if (verb == "clear") c.kind = CommandKind::kClear;
    else if (verb == "detect") c.kind = CommandKind::kDetect;
    else if (verb == "wait") c.kind = CommandKind::kWait;
    else if (verb == "exit") c.kind = CommandKind::kExit;
    else if (verb == "close") c.kind = CommandKind::kClose;
  } else if (w.size() == 2 && (verb == "start" || verb == "again" || verb == "info")) {
    if (ParseRow(w[1], c.row)) {
      c.kind = verb == "start"   ? CommandKind::kStart
               : verb == "again" ? CommandKind::kAgain
                                 : CommandKind::kInfo;
    }
  }
  return c;
}

std::string UnknownCommandLine(const Command& command) {
  return "unknown command \"" + command.word +
         "\"; commands: start, start K, again K, info K, stats, clear, detect, wait, exit, close (K = 1 to 16)";
}

}  // namespace console
