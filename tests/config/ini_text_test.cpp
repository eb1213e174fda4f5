/*
 * Checks reading, number conversion and writing of settings text held in memory, with no file
 * involved. The read and write rules are tables of cases, each run as a test of its own. A write
 * case compares the whole resulting text and then reads the entry back, so writer and reader must
 * agree on names, sections and line ends. Entries that could not be read back as written, or would
 * alter other lines, must be refused by both the check and the writer.
 */
#include "config/ini_text.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>

namespace config {
namespace {

using namespace std::string_literals;

// The content is a std::string so that it can hold NUL bytes, which the cases with the s suffix
// need. An expected nullopt means the key is absent, which differs from a key that is present with
// an empty value.
struct ReadCase {
  const char* what;
  std::string content;
  const char* section;
  const char* key;
  std::optional<std::string> expected;
};

// GoogleTest finds this by argument-dependent lookup and names the case by its description.
// Without it the parameter would be printed as raw bytes.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.what; }

class IniRead : public testing::TestWithParam<ReadCase> {};

TEST_P(IniRead, FindsTheValueTheRulesGive) {
  const ReadCase& c = GetParam();
  // The result is a view into the case's content, so it is valid only as long as that string
  // lives.
  std::optional<std::string_view> got = IniFindValue(c.content, c.section, c.key);
  ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.what;
  if (got) {
    EXPECT_EQ(std::string(*got), *c.expected) << c.what;
  }
}

// The last two cases turn on GBK's two-byte characters. After the lead byte 0x81, the byte 0x5D is
// half of a character and not a closing bracket. Likewise 0x61 and 0x41 are there no letters a and
// A, so ignoring case must not make them equal.
INSTANTIATE_TEST_SUITE_P(
    Rules, IniRead,
    testing::Values(
        ReadCase{"plain entry", "[A]\r\nk=v\r\n", "A", "k", "v"},
        ReadCase{"names without case, key with a trailing blank",
                 "[kvd40rb_iir]\nIni_FourBank=1\n", "KVD40RB_IIR", "INI_FOURBANK ", "1"},
        ReadCase{"blanks around names and value", "[ A ]\n \tkey  =  val \t\n", "A", "key",
                 "val"},
        ReadCase{"double quotes removed, blanks inside kept", "[A]\nk=\"  x  \"\n", "A", "k",
                 "  x  "},
        ReadCase{"single quotes removed", "[A]\nk= 'y' \n", "A", "k", "y"},
        ReadCase{"unpaired quotes kept", "[A]\nk=\"z'\n", "A", "k", "\"z'"},
        ReadCase{"a lone quote is kept", "[A]\nk=\"\n", "A", "k", "\""},
        ReadCase{"value after the first equals sign", "[A]\nk=a=b\n", "A", "k", "a=b"},
        ReadCase{"empty value is present", "[A]\nk=\nj=1\n", "A", "k", ""},
        ReadCase{"first key counts", "[A]\nk=1\nk=2\n", "A", "k", "1"},
        ReadCase{"first section counts", "[A]\nx=1\n[B]\n[a]\nx=2\ny=3\n", "A", "x", "1"},
        ReadCase{"keys of a repeated section are not seen", "[A]\nx=1\n[B]\n[a]\ny=3\n", "A",
                 "y", std::nullopt},
        ReadCase{"missing key", "[A]\nk=1\n", "A", "j", std::nullopt},
        ReadCase{"missing section", "[A]\nk=1\n", "B", "k", std::nullopt},
        ReadCase{"key of another section", "[A]\nk=1\n[B]\nj=2\n", "A", "j", std::nullopt},
        ReadCase{"lone CR line ends", "[A]\rk=v\rj=w", "A", "j", "w"},
        ReadCase{"mixed line ends", "[A]\r\nk=v\rj=w\nl=x", "A", "l", "x"},
        ReadCase{"no final newline", "[A]\nk=v", "A", "k", "v"},
        ReadCase{"header without bracket is ignored, section goes on", "[A]\nk=1\n[B\nj=2\n",
                 "A", "j", "2"},
        ReadCase{"header without bracket opens no section", "[A]\nk=1\n[B\nj=2\n", "B", "j",
                 std::nullopt},
        ReadCase{"lines without equals sign are skipped", "[A]\njunk\nk=v\n", "A", "k", "v"},
        ReadCase{"a line without equals sign is no key", "[A]\njunk\nk=v\n", "A", "junk",
                 std::nullopt},
        ReadCase{"comment lines are no entries", "[A]\n;k=1\nk=2\n", "A", "k", "2"},
        ReadCase{"entries before the first header belong nowhere", "k=0\n[A]\nk=1\n", "A", "k",
                 "1"},
        ReadCase{"NUL bytes in a value are kept", "[A]\nk=a\0b\n"s, "A", "k", "a\0b"s},
        ReadCase{"NUL and binary bytes in other lines", "\xff\xfe\0\x01junk\n[A]\n\0\nk=v\n"s,
                 "A", "k", "v"},
        ReadCase{"GBK bytes kept", "[A]\nk=\xd0\xc7\xb5\xfa \n", "A", "k", "\xd0\xc7\xb5\xfa"},
        ReadCase{"a GBK trail byte equal to ] does not end the section name",
                 "[\x81]x]\nk=v\n", "\x81]x", "k", "v"},
        ReadCase{"GBK names compare their bytes as they stand", "[\x81\x61]\nk=v\n", "\x81\x41",
                 "k", std::nullopt}));

TEST(IniDecimal, ReadsSignAndLeadingDigits) {
  // A minus counts as a sign but a plus does not, so "+5" reads as 0. Reading stops at the first
  // byte that is no digit, and values too large for 32 bits stay at the nearest limit instead of
  // wrapping.
  struct Case {
    const char* text;
    std::int32_t expected;
  } cases[] = {
      {"abc", 0},          {"12abc", 12},         {"-7x", -7},           {"-", 0},
      {"+5", 0},           {"007", 7},            {"2147483647", INT_MAX}, {"-2147483648", INT_MIN},
      {"99999999999999999999", INT_MAX}, {"-99999999999", INT_MIN}, {"1 2", 1}, {"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(IniDecimalValue(c.text), c.expected) << c.text;
}

struct WriteCase {
  const char* what;
  std::string content;
  const char* section;
  const char* key;
  const char* value;
  std::string expected;
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.what; }

class IniWrite : public testing::TestWithParam<WriteCase> {};

TEST_P(IniWrite, ChangesOnlyTheEntryWritten) {
  const WriteCase& c = GetParam();
  std::optional<std::string> got = IniSetValue(c.content, c.section, c.key, c.value);
  ASSERT_TRUE(got.has_value()) << c.what;
  EXPECT_EQ(*got, c.expected) << c.what;
  std::optional<std::string_view> back = IniFindValue(*got, c.section, c.key);
  ASSERT_TRUE(back.has_value()) << c.what;
  // Reading trims blanks and removes paired quotes, so a value that has either around it cannot be
  // used in this table.
  EXPECT_EQ(*back, c.value) << c.what;
}

// New lines take the file's own line end, and CR LF where the text has none yet. In the case with
// "x=1\r\n\n", ending the new entry with a lone CR would merge it with the LF of the empty line
// after it, so CR LF is written. A key missing from the first of two equal sections is added
// there, because the reader never looks at the second.
INSTANTIATE_TEST_SUITE_P(
    Rules, IniWrite,
    testing::Values(
        WriteCase{"in place, keeping the name's spelling, blanks and CR LF",
                  "[A]\r\nKey = old \r\nz=1\r\n", "a", "KEY", "new",
                  "[A]\r\nKey = new\r\nz=1\r\n"},
        WriteCase{"new key after the section's last entry", "[A]\r\nx=1\r\n\r\n[B]\r\ny=2\r\n",
                  "A", "k", "v", "[A]\r\nx=1\r\nk=v\r\n\r\n[B]\r\ny=2\r\n"},
        WriteCase{"new key in an empty section", "[A]\n[B]\ny=2\n", "A", "k", "v",
                  "[A]\nk=v\n[B]\ny=2\n"},
        WriteCase{"new section at the end, with the file's line end", "; top\n[A]\nx=1\n", "B",
                  "k", "v", "; top\n[A]\nx=1\n[B]\nk=v\n"},
        WriteCase{"no final newline, new key", "[A]\nx=1", "A", "k", "v", "[A]\nx=1\nk=v\n"},
        WriteCase{"no final newline, new section", "[A]\nx=1", "B", "k", "v",
                  "[A]\nx=1\n[B]\nk=v\n"},
        WriteCase{"no final newline, value replaced", "[A]\nk=1", "A", "k", "22", "[A]\nk=22"},
        WriteCase{"empty file", "", "A", "k", "v", "[A]\r\nk=v\r\n"},
        WriteCase{"header alone without line end", "[A]", "A", "k", "v", "[A]\r\nk=v\r\n"},
        WriteCase{"the first of repeated sections", "[A]\nx=1\n[A]\nk=old\n", "A", "k", "new",
                  "[A]\nx=1\nk=new\n[A]\nk=old\n"},
        WriteCase{"lone CR file", "[A]\rx=1\r", "A", "k", "v", "[A]\rx=1\rk=v\r"},
        WriteCase{"a lone CR entry never joins the LF after it", "[A]\rx=1\r\n\n", "A", "k",
                  "v", "[A]\rx=1\r\nk=v\r\n\n"},
        WriteCase{"key with trailing blank finds its entry", "[KVD40RB_IIR]\r\nINI_FOURBANK=0\r\n",
                  "KVD40RB_IIR", "INI_FOURBANK ", "1", "[KVD40RB_IIR]\r\nINI_FOURBANK=1\r\n"},
        WriteCase{"a new key is written without blanks around it", "[A]\n", " A ", " k ", "v",
                  "[A]\nk=v\n"},
        WriteCase{"a quoted old value is replaced whole", "[A]\nk=\"x y\" \n", "A", "k", "z",
                  "[A]\nk=z\n"},
        WriteCase{"GBK value and lines around it kept",
                  "[A]\r\n\xd6\xd0=\xce\xc4\r\nk=1\r\n", "A", "k", "\xd0\xc7\xb5\xfa",
                  "[A]\r\n\xd6\xd0=\xce\xc4\r\nk=\xd0\xc7\xb5\xfa\r\n"},
        WriteCase{"comments, junk and entries outside sections kept",
                  "top=1\n;c\n[A]\njunk\n[B\nk=1\n", "A", "k", "2",
                  "top=1\n;c\n[A]\njunk\n[B\nk=2\n"}));

// Each entry would be misread once written: "k=j" splits at its first equals sign, "[k]" becomes a
// header, ";k" a comment, and a line break starts a new line. The section ending in 0xE6 is
// refused because that lead byte would take the closing bracket as its second half.
TEST(IniWrite, RefusesEntriesThatWouldChangeOtherLines) {
  struct Case {
    const char* section;
    const char* key;
    const char* value;
  } cases[] = {
      {"A", "k", "1\r\nB=2"}, {"A", "k", "x\ry"}, {"A", "k=j", "1"}, {"A", "[k]", "1"},
      {"A", ";k", "1"},       {"A]", "k", "1"},   {"", "k", "1"},    {"A", "  ", "1"},
      {"A\n", "k", "1"},     {"A\xe6", "k", "1"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(IniEntryIsStorable(c.section, c.key, c.value)) << c.section << " " << c.key;
    // The content already holds k=0 in section A, so even where a matching entry exists the writer
    // must return nothing.
    EXPECT_FALSE(IniSetValue("[A]\nk=0\n", c.section, c.key, c.value).has_value());
  }
  EXPECT_TRUE(IniEntryIsStorable("\x81]", "k", "")) << "a GBK trail byte is no bracket";
}

}  // namespace
}  // namespace config
