// The keyboard on standard input: is a key waiting, read a key.
#pragma once

namespace ixo {

class Console;

constexpr int kKeyEscape = 27;

// While it lives, a terminal on standard input is in non-canonical, no-echo mode; the
// destructor restores it. Without a terminal, a key is waiting when standard input has a
// byte ready; at end of input no key is ever waiting.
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
  Console* console_;      // for acting on Ctrl-Break at a key read
  bool restore_ = false;  // the terminal mode was changed and must be restored
  unsigned char saved_[64];  // saved terminal settings (struct termios), opaque here
  bool at_end_ = false;   // standard input reached its end
  int pending_key_ = -1;  // byte taken from standard input by key_pressed, not yet read
};

}  // namespace ixo
