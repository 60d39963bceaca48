// The DOS console on standard output: text, padded numbers, fixed-point reals, colour, Ctrl-Break.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ixo {

// Writes the program's console output to standard output byte for byte (CR LF, backspaces
// and bare CRs as given); byte 0, a blank cell on DOS, is written as a space; names are
// written by write_name. Output is
// buffered until flush(). Every write first acts on a pending Ctrl-Break (SIGINT): pending
// input is discarded, "^C" CR LF is shown and the program stops with status 255.
class Console {
 public:
  // `fd` is the descriptor written to; `colour` enables ANSI colours (a terminal).
  Console(int fd, bool colour);
  // Standard output, with colour only when it is a terminal.
  static Console standard_output();
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  void write(std::string_view text);
  // Writes name bytes (code page 437) as a DOS screen shows them, in UTF-8: 128-255 as
  // their characters, control codes as their pictures, 0 as a blank. Every entry path and
  // file name goes through here, so no name reaches a terminal as a control sequence.
  void write_name(std::string_view dos_bytes);
  // Decimal, right-aligned with spaces in a field of `width`, never cut.
  void write_int(int64_t value, int width = 0);
  // Fixed point with `decimals` decimals, rounded to nearest (ties away from zero),
  // right-aligned in a field of `width`.
  void write_real(double value, int width, int decimals);
  // DOS text colour (7 light grey, 11 light cyan); ignored unless colour is enabled.
  void set_color(int dos_color);
  void flush();
  // Drops what was buffered after its first `kept` bytes, unwritten (output that will be
  // written again).
  void drop_unflushed(std::size_t kept) {
    if (kept < buffer_.size()) buffer_.resize(kept);
  }
  // Writes `text` at once, past the buffer and without allocating: the last words of a
  // run that ran out of memory.
  void write_unbuffered(std::string_view text);
  // Whether some output could not be written (a full disk, a closed terminal).
  bool write_failed() const { return write_failed_; }
  // Output not yet flushed plus everything flushed, when the console writes to memory.
  const std::string& buffered() const { return buffer_; }

 private:
  void check_break();

  int fd_;                     // descriptor written to
  bool colour_;                // colour sequences enabled
  std::string buffer_;         // bytes not yet written
  bool write_failed_ = false;  // a flush lost bytes
};

// Formats `value` with `decimals` decimals, rounded to nearest, ties away from zero.
std::string format_fixed(double value, int decimals);

// Installs the SIGINT handler that turns Ctrl-Break into a stop at the next console
// write or key read.
void install_break_handler();
// True once SIGINT has arrived.
bool break_requested();
// Acts on a pending Ctrl-Break: discards pending input and stops with status 255.
void stop_on_break(Console& console);

}  // namespace ixo
