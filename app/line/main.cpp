// qm7140-line: reports, finds and exports what the line's stations produced.
#include <cstdio>
#include <string>
#include <vector>

#include "app/line/line_tool.h"
#include "config/profile.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  return line_tool::RunLineTool(args, config::GetProfilePath(), stdout, stderr);
}
