// The console on a POSIX host: buffered standard output, ANSI colour, SIGINT as Ctrl-Break.
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <string>

#include "support/platform/console.h"
#include "support/platform/dos_names.h"
#include "support/platform/program_stop.h"

namespace ixo {
namespace {

// Set by the SIGINT handler; signals are process-wide, so this is the one process-wide flag.
volatile std::sig_atomic_t break_flag = 0;

// A C function for sigaction, with internal linkage: no symbol of it leaves the library.
extern "C" {
static void on_interrupt(int) { break_flag = 1; }
}

}  // namespace

void install_break_handler() {
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
}

bool break_requested() { return break_flag != 0; }

void stop_on_break(Console& console) {
  if (!break_requested()) return;
  break_flag = 0;
  if (isatty(STDIN_FILENO)) tcflush(STDIN_FILENO, TCIFLUSH);
  console.flush();
  throw ProgramStop{255, "^C\r\n"};
}

std::string format_fixed(double value, int decimals) {
  double scale = 1.0;
  for (int i = 0; i < decimals; ++i) scale *= 10.0;
  const double scaled = std::round(value * scale);  // ties away from zero
  if (!std::isfinite(scaled) || std::fabs(scaled) >= 1e18) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
  }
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

Console Console::standard_output() { return Console(STDOUT_FILENO, isatty(STDOUT_FILENO) == 1); }

void Console::write_unbuffered(std::string_view text) {
  [[maybe_unused]] const ssize_t written = ::write(fd_, text.data(), text.size());
}

Console::~Console() {
  if (fd_ >= 0) {
    try {
      flush();
    } catch (...) {
    }
  }
}

void Console::check_break() { stop_on_break(*this); }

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
  write(dos_color == 11 ? "\x1b[96m" : "\x1b[37m");
}

void Console::flush() {
  if (fd_ < 0) return;  // a memory console keeps everything for inspection
  std::size_t done = 0;
  while (done < buffer_.size()) {
    const ssize_t put = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      write_failed_ = true;  // the program's end turns this into a status
      break;
    }
    done += static_cast<std::size_t>(put);
  }
  buffer_.clear();
}

}  // namespace ixo
