// The console station's command reader on any line: every line is exactly one command, rows
// are those of the window, a command reads the same when typed again as the reader saw it,
// and an unknown one always gets its one answer line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/console/console_commands.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The console reads its input a line at a time: a line never holds its line end.
  std::string_view line(reinterpret_cast<const char*>(data), size);
  line = line.substr(0, line.find('\n'));
  const console::Command c = console::ParseCommand(line);
  const bool takes_row = c.kind == console::CommandKind::kStart || c.kind == console::CommandKind::kInfo;
  if (takes_row) {
    if (c.row != 0 && (c.row < console::kFirstRow || c.row > console::kLastRow)) std::abort();
    if (c.kind == console::CommandKind::kInfo && c.row == 0) std::abort();
  } else if (c.row != 0) {
    std::abort();
  }
  const console::Command again = console::ParseCommand(c.word);
  if (again.kind != c.kind || again.row != c.row) std::abort();
  if (c.kind == console::CommandKind::kUnknown) {
    const std::string answer = console::UnknownCommandLine(c);
    if (answer.empty() || answer.find('\n') != std::string::npos) std::abort();
  }
  return 0;
}
