// An independent matcher for tests: dynamic programming over every prefix of text and pattern,
// the plain definition of "*" (any run) and "?" (one byte).
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace config_test {

inline bool ReferenceWildcardMatch(std::string_view text, std::string_view pattern,
                                   bool case_sensitive) {
  auto fold = [&](char c) {
    return (!case_sensitive && c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  };
  // row[j]: pattern[0, j) matches text[0, i)
  std::vector<char> row(pattern.size() + 1, 0), next(pattern.size() + 1, 0);
  row[0] = 1;
  for (std::size_t j = 1; j <= pattern.size(); ++j) row[j] = row[j - 1] && pattern[j - 1] == '*';
  for (std::size_t i = 1; i <= text.size(); ++i) {
    next[0] = 0;
    for (std::size_t j = 1; j <= pattern.size(); ++j) {
      char p = pattern[j - 1];
      if (p == '*') {
        next[j] = next[j - 1] || row[j];
      } else {
        next[j] = row[j - 1] && (p == '?' || fold(p) == fold(text[i - 1]));
      }
    }
    row.swap(next);
  }
  return row[pattern.size()] != 0;
}

}  // namespace config_test
