/*
 * Checks conversion between UTF-8 and GBK in both directions, against a table of known byte
 * strings and against literals. Malformed input has to give no value from the strict conversions,
 * while the lossy one substitutes a replacement character. Embedded NULs and long texts must come
 * through whole.
 */
#include "platform/gbk_text.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

using platform::GbkText;

// Turns each pair of hex digits into one byte, so "BFAA" becomes 0xBF 0xAA. An odd last digit is
// dropped, and a pair that does not start as a number makes std::stoi throw.
std::string FromHex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

TEST(GbkText, EveryStationTextConvertsToTheKnownGbkBytesAndBack) {
  std::ifstream in(QM_SOURCE_DIR "/tests/data/station_texts_gbk.tsv");
  ASSERT_TRUE(in) << "missing tests/data/station_texts_gbk.tsv";
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    // The last tab separates the columns, so the text itself may contain tabs.
    auto tab = line.rfind('\t');
    ASSERT_NE(tab, std::string::npos) << line;
    std::string utf8 = line.substr(0, tab);
    std::string gbk = FromHex(line.substr(tab + 1));
    auto converted = GbkText::FromUtf8(utf8);
    ASSERT_TRUE(converted) << utf8;
    EXPECT_EQ(converted->bytes(), gbk) << utf8;
    auto back = converted->ToUtf8();
    ASSERT_TRUE(back) << utf8;
    EXPECT_EQ(*back, utf8);
    ++count;
  }
  // Without a minimum count, a table holding only comments would pass with nothing checked.
  EXPECT_GT(count, 100);
}

TEST(GbkText, LiteralHelperGivesExactBytes) {
  EXPECT_EQ(QM_GBK("开始").bytes(), "\xBF\xAA\xCA\xBC");
  EXPECT_EQ(QM_GBK("退出(E)").bytes(), "\xCD\xCB\xB3\xF6(E)");
  EXPECT_EQ(QM_GBK("写保护！无法进行数据写入.").bytes(),
            "\xD0\xB4\xB1\xA3\xBB\xA4\xA3\xA1\xCE\xDE\xB7\xA8\xBD\xF8\xD0\xD0"
            "\xCA\xFD\xBE\xDD\xD0\xB4\xC8\xEB.");
  EXPECT_EQ(QM_GBK("Input Error!").bytes(), "Input Error!");
  // The same literal site converts once and hands out the same object.
  auto get = [] { return &QM_GBK("属性"); };
  EXPECT_EQ(get(), get());
}

TEST(GbkText, InvalidInputGivesNoValueAndNeverTruncates) {
  struct Case {
    const char* name;
    std::string gbk;
  };
  const std::vector<Case> invalid_gbk = {
      {"lead byte at end", "AB\xBF"},
      {"lead byte then control", std::string("\xBF\x0A", 2)},
      {"0xFF", "\xFF"},
      {"lead then 0x7F", "\x81\x7F"},
  };
  for (const auto& c : invalid_gbk) {
    EXPECT_FALSE(GbkText(c.gbk).ToUtf8()) << c.name;
    EXPECT_FALSE(GbkText(c.gbk).IsValid()) << c.name;
  }
  // Lossy conversion keeps every valid character and marks each bad byte.
  EXPECT_EQ(GbkText("A\xFF" "B\xBF\xAA").ToUtf8Lossy(), "A\xEF\xBF\xBD" "B开");
  // A lead byte with nothing after it becomes one U+FFFD, which is EF BF BD in UTF-8.
  EXPECT_EQ(GbkText("AB\xBF").ToUtf8Lossy(), "AB\xEF\xBF\xBD");

  EXPECT_FALSE(GbkText::FromUtf8("\xC3"));              // truncated UTF-8
  EXPECT_FALSE(GbkText::FromUtf8("abc\xF0\x9F\x98\x80"));  // emoji: not in GBK
  // Embedded NUL bytes survive both ways.
  std::string with_nul("a\0b", 3);
  // The length of 3 given above keeps the NUL inside the string; a plain literal would end at "a".
  auto t = GbkText::FromUtf8(with_nul);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->size(), 3u);
  EXPECT_EQ(*t->ToUtf8(), with_nul);
}

TEST(GbkText, LongTextRoundTripsWhole) {
  std::string utf8;
  for (int i = 0; i < 20000; ++i) utf8 += "量产";
  auto gbk = GbkText::FromUtf8(utf8);
  ASSERT_TRUE(gbk);
  // 20000 repeats of two characters at two GBK bytes each make 80000 bytes, from 120000 bytes of
  // UTF-8.
  EXPECT_EQ(gbk->size(), 80000u);
  EXPECT_EQ(*gbk->ToUtf8(), utf8);
}

}  // namespace
