// Tests of packed DOS date unpacking and the date, clock-time and beat-time columns.
#include "support/dos_date_time.h"

#include <gtest/gtest.h>

namespace ixo {
namespace {

// Checks the unpacking of 32-bit DOS times and the text columns made from them, including the beat
// column that divides a day into 1000 parts. Packed values built by the tests go through
// unpack_dos_time to the formatters, while the beat cases skip packing and use fields with a fixed
// date, since just the time of day varies there.
DateTimeFields clock(uint16_t hour, uint16_t minute, uint16_t second) {
  DateTimeFields fields;
  fields.year = 2000;
  fields.month = 1;
  fields.day = 1;
  fields.hour = hour;
  fields.minute = minute;
  fields.second = second;
  return fields;
}

uint32_t pack(uint32_t year, uint32_t month, uint32_t day, uint32_t hour, uint32_t minute, uint32_t second) {
  // Seconds are halved to fit five bits, so odd ones lose 1. Nothing is masked: a value too large
  // for its field would spill into the next one.
  return (year - 1980) << 25 | month << 21 | day << 16 | hour << 11 | minute << 5 | second / 2;
}

TEST(DosDateTime, TwoDigits) {
  EXPECT_EQ(two_digits(0), "00");
  EXPECT_EQ(two_digits(7), "07");
  EXPECT_EQ(two_digits(11), "11");
  EXPECT_EQ(two_digits(100), "100");
}

TEST(DosDateTime, UnpackSplitsEveryField) {
  const DateTimeFields fields = unpack_dos_time(pack(1999, 11, 7, 9, 5, 4));
  EXPECT_EQ(fields.year, 1999);
  EXPECT_EQ(fields.month, 11);
  EXPECT_EQ(fields.day, 7);
  EXPECT_EQ(fields.hour, 9);
  EXPECT_EQ(fields.minute, 5);
  EXPECT_EQ(fields.second, 4);
  // Every bit set: each field at the top of its bit range.
  const DateTimeFields top = unpack_dos_time(0xFFFFFFFFu);
  // The seven year bits give 1980 + 127, and the five second bits 31 * 2 = 62; out-of-range values
  // are passed on, not corrected.
  EXPECT_EQ(top.year, 2107);
  EXPECT_EQ(top.month, 15);
  EXPECT_EQ(top.day, 31);
  EXPECT_EQ(top.hour, 31);
  EXPECT_EQ(top.minute, 63);
  EXPECT_EQ(top.second, 62);
}

TEST(DosDateTime, DateAndClockColumns) {
  const DateTimeFields fields = unpack_dos_time(pack(1999, 11, 7, 9, 5, 4));
  EXPECT_EQ(format_date(fields), "07-11-1999");
  EXPECT_EQ(format_time(fields, false), "09:05:04");
  const DateTimeFields zero = unpack_dos_time(0);
  EXPECT_EQ(format_date(zero), "00-00-1980");
  EXPECT_EQ(format_time(zero, false), "00:00:00");
  EXPECT_EQ(format_date(unpack_dos_time(pack(2107, 12, 31, 23, 59, 58))), "31-12-2107");
}

TEST(DosDateTime, TenthsAndCentibeats) {
  EXPECT_EQ(tenths_of_day(0, 0, 0, 0), 0);
  // 13:45:30 is 49530 seconds, so 495300 tenths; 99 hundredths add 9, rounded down.
  EXPECT_EQ(tenths_of_day(13, 45, 30, 0), 495300);
  EXPECT_EQ(tenths_of_day(13, 45, 30, 99), 495309);
  EXPECT_EQ(tenths_of_day(23, 59, 59, 99), 863999);
  // A beat is 86.4 seconds, or 864 tenths, and holds 100 centibeats; 863 * 100 / 864 is cut to 99.
  EXPECT_EQ(centibeats(864), 100);
  EXPECT_EQ(centibeats(863), 99);
  EXPECT_EQ(centibeats(863999), 99999);
}

TEST(DosDateTime, BeatColumn) {
  struct Case {
    uint16_t hour, minute, second;
    const char* text;
  };
  // The part after the colon counts centibeats without zero padding: 00:00:08 is 80 tenths, 80 *
  // 100 / 864 = 9, shown as "@0:9 ".
  const Case cases[] = {
      {0, 0, 0, "@0:0 "},       {0, 0, 8, "@0:9 "},       {0, 1, 26, "@0:99 "},     {6, 0, 2, "@250:2 "},
      {12, 0, 0, "@500:0 "},    {13, 45, 30, "@573:26 "}, {23, 59, 58, "@999:97 "}, {6, 0, 18, "@250:20 "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_time(clock(c.hour, c.minute, c.second), true), c.text)
        << c.hour << ":" << c.minute << ":" << c.second;
  }
}

}  // namespace
}  // namespace ixo
