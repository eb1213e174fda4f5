/*
 * Answers a lone --version argument by printing the program's name and QM_VERSION, the version
 * fixed at compile time.
 */
#include "platform/version.h"

#include <string>

namespace platform {

std::string_view ProgramVersion() { return QM_VERSION; }

bool AnswerVersionRequest(int argc, const char* const* argv, std::string_view program,
                          std::FILE* out) {
  // argc counts the program's own name, hence 2.
  if (argc != 2 || argv[1] == nullptr || std::string_view(argv[1]) != "--version") return false;
  const std::string line = std::string(program) + " " + std::string(ProgramVersion()) + "\n";
  std::fwrite(line.data(), 1, line.size(), out);
  std::fflush(out);
  return true;
}

}  // namespace platform
