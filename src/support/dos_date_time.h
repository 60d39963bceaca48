// Packed DOS dates and times: unpacking, and the date, clock-time and beat-time columns.
#pragma once

#include <cstdint>
#include <string>

namespace ixo {

// The fields of a packed DOS date and time.
struct DateTimeFields {
  uint16_t year = 0;    // 1980 to 2107
  uint16_t month = 0;   // 1 to 12 (0 in a packed date of 0)
  uint16_t day = 0;     // 1 to 31 (0 in a packed date of 0)
  uint16_t hour = 0;    // 0 to 23
  uint16_t minute = 0;  // 0 to 59
  uint16_t second = 0;  // 0 to 58, even: packed time keeps seconds divided by 2
};

// Splits a DosDateTime (high 16 bits date, low 16 bits time): year 1980 + bits 25-31,
// month bits 21-24, day bits 16-20, hour bits 11-15, minute bits 5-10, second 2 x bits 0-4.
DateTimeFields unpack_dos_time(uint32_t packed);

// Whether the fields name a real date and time: a day that its month has, hour below 24,
// minute below 60, second below 60.
bool is_valid_date_time(const DateTimeFields& fields);

// Decimal text of `number`, with a "0" in front when it has one digit (7 -> "07",
// 100 -> "100").
std::string two_digits(int32_t number);

// Tenths of a second since midnight: hour x 36000 + minute x 600 + second x 10 +
// hundredths div 10.
int32_t tenths_of_day(int32_t hour, int32_t minute, int32_t second, int32_t hundredths);

// Hundredths of a beat (a beat is 864 tenths of a second) for tenths since midnight.
int32_t centibeats(int32_t tenths);

// Day-first date: "07-11-1999".
std::string format_date(const DateTimeFields& fields);

// Clock time "09:05:04", or with `beat_time` the beat time "@573:26 " (beats, ":", hundredths
// of a beat, neither padded, then one space).
std::string format_time(const DateTimeFields& fields, bool beat_time);

}  // namespace ixo
