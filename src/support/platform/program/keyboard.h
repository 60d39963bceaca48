// The keyboard on standard input: is a key waiting, read a key.
#pragma once

namespace ixo {

class Console;

constexpr int KEY_ESCAPE = 27;

// The keyboard is standard input only when that is a terminal: while the object lives the
// terminal is in non-canonical, no-echo mode (the destructor restores it) and a key is
// waiting when a byte is ready. Otherwise no key is ever waiting and standard input is
// never read, so a shell loop feeding its own input keeps it. At most one lives at a time.
class Keyboard {
 public:
  explicit Keyboard(Console& console);
  ~Keyboard();
  Keyboard(const Keyboard&) = delete;
  Keyboard& operator=(const Keyboard&) = delete;

  bool key_pressed();
  // Reads the waiting key (its byte); -1 when none could be read.
  int read_key();

 private:
  Console* console_;       // for acting on Ctrl-Break at a key read
  bool terminal_ = false;  // standard input is a terminal, read as the keyboard
  bool restore_ = false;   // the terminal mode was changed and must be restored
  bool at_end_ = false;    // the terminal hung up
  int pending_key_ = -1;   // byte taken from the terminal by key_pressed, not yet read
};

// Puts a terminal that a live Keyboard changed back as it was; async-signal-safe, for a
// signal that ends the process without running destructors.
void restore_keyboard_mode();

}  // namespace ixo
