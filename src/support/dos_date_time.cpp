// Packed DOS dates and times: unpacking, and the date, clock-time and beat-time columns.
#include "support/dos_date_time.h"

namespace ixo {

DateTimeFields unpack_dos_time(uint32_t packed) {
  DateTimeFields fields;
  // The year takes the top seven bits, so the shift alone isolates it; the fields below it also
  // need masks.
  fields.year = static_cast<uint16_t>(1980 + (packed >> 25));
  fields.month = static_cast<uint16_t>((packed >> 21) & 0x0Fu);
  fields.day = static_cast<uint16_t>((packed >> 16) & 0x1Fu);
  fields.hour = static_cast<uint16_t>((packed >> 11) & 0x1Fu);
  fields.minute = static_cast<uint16_t>((packed >> 5) & 0x3Fu);
  // Five bits can also hold 30 and 31, which become 60 and 62 here and are left for
  // is_valid_date_time to reject.
  fields.second = static_cast<uint16_t>(2 * (packed & 0x1Fu));
  return fields;
}

bool is_valid_date_time(const DateTimeFields& fields) {
  static constexpr uint8_t DAYS_IN_MONTH[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must be in range before it indexes DAYS_IN_MONTH below; a packed date of 0 already
  // ends here.
  if (fields.month < 1 || fields.month > 12 || fields.day < 1) return false;
  // 2000 is a leap year, 2100 is not.
  const bool leap = fields.year % 4 == 0 && (fields.year % 100 != 0 || fields.year % 400 == 0);
  const int days = fields.month == 2 && !leap ? 28 : DAYS_IN_MONTH[fields.month - 1];
  return fields.day <= days && fields.hour < 24 && fields.minute < 60 && fields.second < 60;
}

std::string two_digits(int32_t number) {
  std::string digits = std::to_string(number);
  if (digits.size() != 1) return digits;
  std::string text = "0";
  text += digits;
  return text;
}

int32_t tenths_of_day(int32_t hour, int32_t minute, int32_t second, int32_t hundredths) {
  return hour * 36000 + minute * 600 + second * 10 + hundredths / 10;
}

// Multiplying first keeps the hundredths, and the largest product within a day, 863999 x 100,
// still fits int32_t.
int32_t centibeats(int32_t tenths) { return tenths * 100 / 864; }

std::string format_date(const DateTimeFields& fields) {
  return two_digits(fields.day) + "-" + two_digits(fields.month) + "-" + std::to_string(fields.year);
}

std::string format_time(const DateTimeFields& fields, bool beat_time) {
  if (!beat_time) return two_digits(fields.hour) + ":" + two_digits(fields.minute) + ":" + two_digits(fields.second);
  // 13:45:30 is 495300 tenths, hence 57326 centibeats, shown as @573:26.
  const int32_t beats = centibeats(tenths_of_day(fields.hour, fields.minute, fields.second, 0));
  std::string text = "@";
  text += std::to_string(beats / 100);
  text += ':';
  text += std::to_string(beats % 100);
  text += ' ';
  return text;
}

}  // namespace ixo
