// The keyboard on a POSIX host: a byte ready on a terminal on standard input is a waiting key.
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "support/platform/console.h"
#include "support/platform/program/keyboard.h"

namespace ixo {
namespace {

// The terminal's settings before the Keyboard changed them, kept where a signal that ends
// the process can reach them; process-wide because signals are.
termios terminal_before_keyboard;
std::atomic<bool> terminal_changed{false};
static_assert(std::atomic<bool>::is_always_lock_free);

}  // namespace

void restore_keyboard_mode() {
  if (terminal_changed.load()) tcsetattr(STDIN_FILENO, TCSANOW, &terminal_before_keyboard);
}

Keyboard::Keyboard(Console& console) : console_(&console) {
  terminal_ = isatty(STDIN_FILENO) == 1;
  if (!terminal_) return;
  termios settings;
  if (tcgetattr(STDIN_FILENO, &settings) != 0) return;
  terminal_before_keyboard = settings;
  settings.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &settings) == 0) {
    restore_ = true;
    terminal_changed.store(true);
  }
}

Keyboard::~Keyboard() {
  if (!restore_) return;
  terminal_changed.store(false);
  tcsetattr(STDIN_FILENO, TCSANOW, &terminal_before_keyboard);
}

bool Keyboard::key_pressed() {
  stop_on_break(*console_);
  if (pending_key_ >= 0) return true;
  if (!terminal_ || at_end_) return false;
  pollfd request{STDIN_FILENO, POLLIN, 0};
  const int ready = poll(&request, 1, 0);
  if (ready <= 0) return false;
  if ((request.revents & POLLIN) == 0) {
    if (request.revents & (POLLHUP | POLLERR | POLLNVAL)) at_end_ = true;
    return false;
  }
  // Take the byte as the waiting key; a terminal that hung up is readable but delivers nothing.
  unsigned char byte;
  ssize_t got;
  do {
    got = ::read(STDIN_FILENO, &byte, 1);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) {
    at_end_ = true;
    return false;
  }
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
