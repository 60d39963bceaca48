// The keyboard on a POSIX host: a byte ready on standard input is a waiting key.
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/platform/console.h"
#include "support/platform/keyboard.h"

namespace ixo {

// Takes single keys from standard input without waiting for a whole line. key_pressed polls
// without blocking and moves a ready byte into pending_key_, from which read_key hands it out;
// both act on a Ctrl-Break first. The destructor puts the saved terminal settings back only if the
// constructor managed to change them.
static_assert(sizeof(termios) <= sizeof(unsigned char[64]), "saved terminal settings do not fit");

Keyboard::Keyboard(Console& console) : console_(&console) {
  if (isatty(STDIN_FILENO) != 1) return;
  termios settings;
  if (tcgetattr(STDIN_FILENO, &settings) != 0) return;
  std::memcpy(saved_, &settings, sizeof settings);
  settings.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &settings) == 0) restore_ = true;
}

Keyboard::~Keyboard() {
  if (!restore_) return;
  termios settings;
  std::memcpy(&settings, saved_, sizeof settings);
  tcsetattr(STDIN_FILENO, TCSANOW, &settings);
}

bool Keyboard::key_pressed() {
  stop_on_break(*console_);
  if (pending_key_ >= 0) return true;
  if (at_end_) return false;
  pollfd request{STDIN_FILENO, POLLIN, 0};
  const int ready = poll(&request, 1, 0);
  if (ready <= 0) return false;
  // A hang-up can arrive while bytes are still readable, so the end is noted here only when POLLIN
  // is absent.
  if ((request.revents & POLLIN) == 0) {
    if (request.revents & (POLLHUP | POLLERR | POLLNVAL)) at_end_ = true;
    return false;
  }
  // A readable descriptor at end of input delivers nothing: peek by reading one byte.
  unsigned char byte;
  ssize_t got;
  do {
    got = ::read(STDIN_FILENO, &byte, 1);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) {
    at_end_ = true;
    return false;
  }
  // The byte is unsigned, so 255 stays 255 and cannot be mistaken for the -1 that means no key.
  pending_key_ = byte;
  return true;
}

int Keyboard::read_key() {
  stop_on_break(*console_);
  if (pending_key_ < 0 && !key_pressed()) return -1;
  const int key = pending_key_;
  pending_key_ = -1;
  return key;
}

}  // namespace ixo
