// The library's DOS date and time conversions.
#include <algorithm>

#include "ixo/archive.h"
#include "support/dos_date_time.h"

namespace ixo {

// Converts between packed DOS times and separate fields; unpacking passes the fields on as they
// are, while packing clamps each into its range so none spills into its neighbour.
DateTime to_date_time(std::uint32_t dos_time) noexcept {
  const DateTimeFields fields = unpack_dos_time(dos_time);
  return DateTime{fields.year, fields.month, fields.day, fields.hour, fields.minute, fields.second};
}

std::uint32_t to_dos_time(const DateTime& fields) noexcept {
  const int year = std::clamp(fields.year, 1980, 2107);
  auto field = [](int value, int low, int high) { return static_cast<uint32_t>(std::clamp(value, low, high)); };
  // Seconds are stored halved, so 59 becomes 29; year 2107 becomes 127, filling seven bits.
  return static_cast<uint32_t>(year - 1980) << 25 | field(fields.month, 1, 12) << 21 | field(fields.day, 1, 31) << 16 |
         field(fields.hour, 0, 23) << 11 | field(fields.minute, 0, 59) << 5 | field(fields.second, 0, 59) / 2;
}

}  // namespace ixo
