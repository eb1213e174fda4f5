// Shell-style matching of a whole text against a pattern of "*" and "?".
#pragma once

#include <string_view>

namespace config {

enum class WildcardCase { kIgnoreCase, kCaseSensitive };

// A null text or pattern never matches; an empty pattern matches only the empty text. Without
// kCaseSensitive, ASCII letters of both sides compare lower-cased. "*" (a run of them counts as
// one) matches any run of bytes, also an empty one; "?" exactly one byte; any other byte itself.
// The whole text must match.
bool WildcardMatch(const char* text, const char* pattern, WildcardCase letter_case);
// The same on byte ranges (which may hold NUL bytes); never null.
bool WildcardMatch(std::string_view text, std::string_view pattern, WildcardCase letter_case);

}  // namespace config
