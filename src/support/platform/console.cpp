// The console's text, alike on every host: the buffer, numbers as DOS printed them, DOS
// names in the console's character set, colour; the host files write it and take breaks.
#include <cmath>
#include <cstdio>
#include <string>

#include "support/platform/console.h"
#include "support/platform/dos_names.h"

namespace ixo {

// Rounds the scaled value to an integer, then places the point in its digits: -0.25 with one
// decimal scales to -2.5, rounds to -3, is padded to "03" and becomes "-0.3".
std::string format_fixed(double value, int decimals) {
  double scale = 1.0;
  for (int i = 0; i < decimals; ++i) scale *= 10.0;
  const double scaled = std::round(value * scale);  // ties away from zero
  // Infinities, NaN and values near the range of long long must not reach the cast below, which is
  // undefined for them.
  if (!std::isfinite(scaled) || std::fabs(scaled) >= 1e18) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
  }
  // Taken after rounding, so -0.01 with one decimal prints "0.0" without a minus.
  const bool negative = scaled < 0;
  std::string digits = std::to_string(static_cast<long long>(std::fabs(scaled)));
  if (decimals > 0) {
    if (digits.size() <= static_cast<std::size_t>(decimals)) {
      digits.insert(0, static_cast<std::size_t>(decimals) + 1 - digits.size(), '0');
    }
    digits.insert(digits.size() - static_cast<std::size_t>(decimals), ".");
  }
  if (negative) digits.insert(digits.begin(), '-');
  return digits;
}

Console::Console(int fd, bool colour) : fd_(fd), colour_(colour) {}

Console::~Console() {
  if (fd_ >= 0) {
    // An exception leaving a destructor would end the process, so one from the last flush is
    // dropped.
    try {
      flush();
    } catch (...) {
    }
  }
}

void Console::check_break() { stop_on_break(*this); }

// A pending break throws before any of the text is buffered.
void Console::write(std::string_view text) {
  check_break();
  for (char c : text) buffer_.push_back(c == '\0' ? ' ' : c);
}

void Console::write_name(std::string_view dos_bytes) {
  check_break();
  buffer_ += console_text_from_dos(dos_bytes);
}

void Console::write_int(int64_t value, int width) {
  std::string digits = std::to_string(value);
  // A minus sign counts towards the width: -5 in a field of 4 gets two spaces.
  if (static_cast<int>(digits.size()) < width) digits.insert(0, static_cast<std::size_t>(width) - digits.size(), ' ');
  write(digits);
}

void Console::write_real(double value, int width, int decimals) {
  std::string digits = format_fixed(value, decimals);
  if (static_cast<int>(digits.size()) < width) digits.insert(0, static_cast<std::size_t>(width) - digits.size(), ' ');
  write(digits);
}

void Console::set_color(int dos_color) {
  if (!colour_) return;
  // Passing through write keeps the sequence in order with the buffered text; every colour but 11
  // selects the same one.
  write(dos_color == 11 ? "\x1b[96m" : "\x1b[37m");
}

}  // namespace ixo
