#include "config/wildcard_match.h"

#include <cstddef>

namespace config {
namespace {

char Fold(char c, WildcardCase letter_case) {
  if (letter_case == WildcardCase::kIgnoreCase && c >= 'A' && c <= 'Z') {
    return static_cast<char>(c - 'A' + 'a');
  }
  return c;
}

}  // namespace

bool WildcardMatch(const char* text, const char* pattern, WildcardCase letter_case) {
  if (text == nullptr || pattern == nullptr) return false;
  return WildcardMatch(std::string_view(text), std::string_view(pattern), letter_case);
}

// Walks text and pattern together; at a "*" it remembers where it stands, and when a later byte
// fails it retries the segment after that "*" one byte further on. This finds each segment
// between stars at its leftmost occurrence, and needs no recursion.
bool WildcardMatch(std::string_view text, std::string_view pattern, WildcardCase letter_case) {
  constexpr std::size_t kNone = std::string_view::npos;
  std::size_t t = 0;
  std::size_t p = 0;
  std::size_t star = kNone;  // position in the pattern just after the last "*"
  std::size_t resume = 0;    // position in the text the segment after it is tried from
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      while (p < pattern.size() && pattern[p] == '*') ++p;
      if (p == pattern.size()) return true;  // a trailing "*" takes the rest
      star = p;
      resume = t;
    } else if (p < pattern.size() &&
               (pattern[p] == '?' || Fold(pattern[p], letter_case) == Fold(text[t], letter_case))) {
      ++t;
      ++p;
    } else if (star != kNone) {
      p = star;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace config
