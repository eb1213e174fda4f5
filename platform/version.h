// The version every program reports (--version) and the Debian package carries: the project's
// version, and in a git checkout the commits it counts and the commit it was built from.
#pragma once

#include <cstdio>
#include <string_view>

namespace platform {

std::string_view ProgramVersion();

// When the command line is exactly "--version": writes "<program> <version>" to `out` and
// returns true (the program then ends with 0); otherwise false and nothing is written.
bool AnswerVersionRequest(int argc, const char* const* argv, std::string_view program,
                          std::FILE* out = stdout);

}  // namespace platform
