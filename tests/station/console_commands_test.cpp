/*
 * Checks how a typed console line becomes a command kind with an optional row, and what the answer
 * to an unknown line contains. A table of lines goes through ParseCommand, then one refused line
 * goes on to UnknownCommandLine.
 */
#include <gtest/gtest.h>

#include "app/console/console_commands.h"

namespace console {
namespace {

TEST(ConsoleCommands, ParsesEachCommandAndRefusesWrongArguments) {
  struct Case {
    const char* line;
    CommandKind kind;
    int row;
  };
  // Rows run from 1 to 16, so 0 and 17 are refused. A bare "start" is valid and gives row 0, while
  // "info" and "again" require a row. Words are case-sensitive, and surrounding blanks, a carriage
  // return included, are ignored.
  const Case cases[] = {
      {"start", CommandKind::kStart, 0},   {"  start  ", CommandKind::kStart, 0},
      {"start 1", CommandKind::kStart, 1}, {"start 16", CommandKind::kStart, 16},
      {"info 7", CommandKind::kInfo, 7},   {"stats", CommandKind::kStats, 0},
      {"clear", CommandKind::kClear, 0},   {"detect", CommandKind::kDetect, 0},
      {"wait", CommandKind::kWait, 0},     {"exit", CommandKind::kExit, 0},
      {"close", CommandKind::kClose, 0},   {"", CommandKind::kEmpty, 0},
      {"   \r", CommandKind::kEmpty, 0},   {"start 0", CommandKind::kUnknown, 0},
      {"start 17", CommandKind::kUnknown, 0}, {"info", CommandKind::kUnknown, 0},
      {"info x", CommandKind::kUnknown, 0},   {"info 3 4", CommandKind::kUnknown, 0},
      {"stats now", CommandKind::kUnknown, 0}, {"START", CommandKind::kUnknown, 0},
      {"erase", CommandKind::kUnknown, 0},    {"start 2x", CommandKind::kUnknown, 0},
      {"again 3", CommandKind::kAgain, 3},    {"again", CommandKind::kUnknown, 0},
      {"again 17", CommandKind::kUnknown, 0},
  };
  for (const Case& c : cases) {
    const Command got = ParseCommand(c.line);
    EXPECT_EQ(got.kind, c.kind) << '"' << c.line << '"';
    // Row is compared only for the kinds that can carry one.
    if (c.kind == CommandKind::kStart || c.kind == CommandKind::kInfo || c.kind == CommandKind::kAgain) {
      EXPECT_EQ(got.row, c.row) << c.line;
    }
  }
  // The answer quotes the line with its outer blanks trimmed but the inner one kept, and names
  // every accepted word.
  const std::string answer = UnknownCommandLine(ParseCommand("  erase all "));
  EXPECT_NE(answer.find("\"erase all\""), std::string::npos) << answer;
  for (const char* word : {"start", "again", "info", "stats", "clear", "detect", "wait", "exit", "close"}) {
    EXPECT_NE(answer.find(word), std::string::npos) << word;
  }
}

}  // namespace
}  // namespace console
