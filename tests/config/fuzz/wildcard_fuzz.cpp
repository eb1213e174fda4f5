// WildcardMatch agrees with the plain definition of "*" and "?" on any bytes, in both cases.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "config/wildcard_match.h"
#include "config/wildcard_reference.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  bool sensitive = input.ConsumeBool();
  std::string pattern = input.ConsumeRandomLengthString(256);
  std::string text = input.ConsumeRandomLengthString(1024);
  auto letter_case =
      sensitive ? config::WildcardCase::kCaseSensitive : config::WildcardCase::kIgnoreCase;
  bool got = config::WildcardMatch(text, pattern, letter_case);
  if (got != config_test::ReferenceWildcardMatch(text, pattern, sensitive)) std::abort();
  // The C-string form sees the texts up to their first NUL.
  bool c_form = config::WildcardMatch(text.c_str(), pattern.c_str(), letter_case);
  if (c_form != config_test::ReferenceWildcardMatch(text.c_str(), pattern.c_str(), sensitive)) {
    std::abort();
  }
  return 0;
}
