/*
 * Checks the packing of a UTC calendar time into the two 16-bit words of a DOS timestamp, date and
 * time. A table pins exact words, including both ends of the year range, and further tests cover
 * refused years and the current clock.
 */
#include "platform/dos_time.h"

#include <gtest/gtest.h>

namespace {

std::tm Utc(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

TEST(DosDateTime, TableOfInstants) {
  struct Case {
    std::tm utc;
    std::uint16_t date;
    std::uint16_t time;
  };
  // Year since 1980, month and day sit at bits 9, 5 and 0, so 2107-12-31 is 127, 12, 31, or
  // 0xFF9F. Seconds are stored halved: 41 gives 20, and leap second 60 gives 29, not 30.
  const Case cases[] = {
      {Utc(1980, 1, 1, 0, 0, 0), 0x0021, 0x0000},
      {Utc(1980, 1, 1, 0, 0, 1), 0x0021, 0x0000},  // odd seconds round down
      {Utc(2026, 12, 18, 9, 39, 41), (46 << 9) | (12 << 5) | 18, (9 << 11) | (39 << 5) | 20},
      {Utc(2000, 2, 29, 23, 59, 59), (20 << 9) | (2 << 5) | 29, (23 << 11) | (59 << 5) | 29},
      {Utc(2107, 12, 31, 23, 59, 58), 0xFF9F, 0xBF7D},
      {Utc(2016, 12, 31, 23, 59, 60), (36 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29},
  };
  for (const auto& c : cases) {
    platform::DosDateTime out;
    ASSERT_TRUE(platform::ToDosDateTime(c.utc, out)) << c.utc.tm_year;
    EXPECT_EQ(out.date, c.date) << c.utc.tm_year + 1900 << "-" << c.utc.tm_mon + 1;
    EXPECT_EQ(out.time, c.time) << c.utc.tm_hour << ":" << c.utc.tm_min;
  }
}

TEST(DosDateTime, YearsTheWordCannotHoldAreRefused) {
  // Values no conversion left here, so the checks below show that a refusal does not touch the
  // output.
  platform::DosDateTime out{1, 2};
  EXPECT_FALSE(platform::ToDosDateTime(Utc(1979, 12, 31, 23, 59, 59), out));
  EXPECT_FALSE(platform::ToDosDateTime(Utc(2108, 1, 1, 0, 0, 0), out));
  EXPECT_EQ(out.date, 1);
  EXPECT_EQ(out.time, 2);
}

TEST(DosDateTime, NowIsAfter2025) {
  platform::DosDateTime now;
  ASSERT_TRUE(platform::DosDateTimeNowUtc(now));
  EXPECT_GE(now.date >> 9, 2025 - 1980);
}

}  // namespace
