// qm7140-line: reports, finds and exports what the line's stations produced.
#include <cstdio>
#include <string>
#include <vector>

#include "app/line/line_tool.h"
#include "config/profile.h"
#include "platform/version.h"

int main(int argc, char** argv) {
  if (platform::AnswerVersionRequest(argc, argv, "qm7140-line")) return 0;
  const std::vector<std::string> args(argv + 1, argv + argc);
  return line_tool::RunLineTool(args, config::GetProfilePath(), stdout, stderr);
}
