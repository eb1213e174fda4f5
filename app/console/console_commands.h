// The console station's commands: one per input line.
#pragma once

#include <string>
#include <string_view>

namespace console {

enum class CommandKind {
  kEmpty,    // blank line: nothing
  kStart,    // "start" (the "开始" button) or "start K" (the "..." of row K)
  kAgain,    // "again K": "..." of row K answered with OK when its disk has had its run
  kInfo,     // "info K": the disk information dialog of row K
  kStats,    // "stats": the statistics dialog
  kClear,    // "clear": the dialog's "清除", confirmed with OK
  kDetect,   // "detect": as a device arrival notification
  kWait,     // "wait": until no slot is busy and every slot has its worker again
  kExit,     // "exit": the "退出(E)" button
  kClose,    // "close": the close box or Escape
  kUnknown,  // anything else, also a known word with a wrong argument
};

struct Command {
  CommandKind kind = CommandKind::kEmpty;
  int row = 0;        // 1 to 16 for "start K", "again K" and "info K"; 0 for "start" alone
  std::string word;   // the line as typed (trimmed), for the unknown-command answer
};

// Rows as the operator numbers them.
inline constexpr int kFirstRow = 1;
inline constexpr int kLastRow = 16;

Command ParseCommand(std::string_view line);
// The one line an unknown command gets.
std::string UnknownCommandLine(const Command& command);

}  // namespace console
