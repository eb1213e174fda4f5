/*
 * Checks WildcardMatch in three ways: a table of hand-picked rules, the null and embedded-zero
 * edges, and random cases compared with the slower ReferenceWildcardMatch. A pattern has to cover
 * the whole text, and matching works on bytes, so GBK text is compared byte by byte.
 */
#include "config/wildcard_match.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "config/wildcard_reference.h"

namespace config {
namespace {

using namespace std::string_literals;

// The later rows need the star to be retried. For abcbcd against a*bcd, bcd fails on bcb, so the
// star must take bc before the end matches. In the last row the two bytes differ by 0x20, as ASCII
// letter cases do, and still must not fold together.
TEST(WildcardMatch, FollowsTheMatchingRules) {
  struct Case {
    const char* text;
    const char* pattern;
    WildcardCase letter_case;
    bool expected;
  } cases[] = {
      {"", "", WildcardCase::kCaseSensitive, true},
      {"a", "", WildcardCase::kCaseSensitive, false},
      {"", "*", WildcardCase::kCaseSensitive, true},
      {"", "***", WildcardCase::kCaseSensitive, true},
      {"", "?", WildcardCase::kCaseSensitive, false},
      {"abc", "abc", WildcardCase::kCaseSensitive, true},
      {"abc", "ab", WildcardCase::kCaseSensitive, false},    // anchored at the end
      {"xabc", "abc*", WildcardCase::kCaseSensitive, false}, // anchored at the start
      {"abc", "a?c", WildcardCase::kCaseSensitive, true},
      {"ac", "a?c", WildcardCase::kCaseSensitive, false},
      {"ac", "a*c", WildcardCase::kCaseSensitive, true},
      {"a", "a**", WildcardCase::kCaseSensitive, true},
      {"XVORELX", "*VOREL*", WildcardCase::kCaseSensitive, true},
      {"Xvorelx", "*VOREL*", WildcardCase::kCaseSensitive, false},
      {"Xvorelx", "*VOREL*", WildcardCase::kIgnoreCase, true},
      {"ABC", "abc", WildcardCase::kIgnoreCase, true},
      {"abcbcd", "a*bcd", WildcardCase::kCaseSensitive, true},  // first try of bcd fails
      {"abcabd", "*ab?", WildcardCase::kCaseSensitive, true},
      {"mississippi", "m*iss*ppi", WildcardCase::kCaseSensitive, true},
      {"mississippi", "m*iss*ppix", WildcardCase::kCaseSensitive, false},
      {"\xd0\xc7\xb5\xfa", "*\xb5\xfa", WildcardCase::kCaseSensitive, true},
      {"\xc1", "\xe1", WildcardCase::kIgnoreCase, false},  // only ASCII letters fold
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WildcardMatch(c.text, c.pattern, c.letter_case), c.expected)
        << '"' << c.text << "\" ~ \"" << c.pattern << '"';
  }
}

// A star matches an empty text, but a null pointer is not treated as one.
TEST(WildcardMatch, NullNeverMatches) {
  EXPECT_FALSE(WildcardMatch(nullptr, "*", WildcardCase::kCaseSensitive));
  EXPECT_FALSE(WildcardMatch("a", nullptr, WildcardCase::kCaseSensitive));
  EXPECT_FALSE(WildcardMatch(static_cast<const char*>(nullptr), nullptr,
                             WildcardCase::kIgnoreCase));
}

TEST(WildcardMatch, ByteRangesMayHoldNul) {
  EXPECT_TRUE(WildcardMatch("a\0b"s, "a?b"s, WildcardCase::kCaseSensitive));
  // A matcher that stopped at the zero byte would see just a and report a match.
  EXPECT_FALSE(WildcardMatch("a\0b"s, "a"s, WildcardCase::kCaseSensitive));
}

// Agrees with the plain definition on many small texts over a tiny alphabet, where stars,
// question marks and repeated letters interact the most.
TEST(WildcardMatch, AgreesWithTheDefinitionOnRandomCases) {
  // The fixed seed gives the same sequence on each run, so a failing case can be repeated.
  std::mt19937 random(7140);
  const char alphabet[] = {'a', 'b', 'A', '*', '?'};
  // The second argument limits the choice to the first letters of the alphabet: 3 gives texts of
  // a, b and A, while 5 adds the star and question mark for patterns. Lengths run from 0 to the
  // maximum, so empty strings occur too.
  auto make = [&](std::size_t max_length, std::size_t letters) {
    std::string s(random() % (max_length + 1), ' ');
    for (char& c : s) c = alphabet[random() % letters];
    return s;
  };
  for (int i = 0; i < 20000; ++i) {
    std::string text = make(10, 3);
    std::string pattern = make(7, 5);
    for (WildcardCase letter_case : {WildcardCase::kCaseSensitive, WildcardCase::kIgnoreCase}) {
      bool sensitive = letter_case == WildcardCase::kCaseSensitive;
      ASSERT_EQ(WildcardMatch(text, pattern, letter_case),
                config_test::ReferenceWildcardMatch(text, pattern, sensitive))
          << '"' << text << "\" ~ \"" << pattern << "\" sensitive " << sensitive;
    }
  }
}

}  // namespace
}  // namespace config
