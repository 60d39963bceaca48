// The keyboard on a Windows host: key events of the console on standard input, read
// without line input or echo; any other standard input is never read.
#include <atomic>

#include "support/platform/console.h"
#include "support/platform/program/keyboard.h"
#include "support/platform/win32_support.h"

namespace ixo {
namespace {

// The console input mode before the Keyboard changed it, kept where the handler of a
// console event that ends the process can reach it; process-wide because consoles are.
std::atomic<DWORD> mode_before_keyboard{0};
std::atomic<bool> mode_changed{false};
static_assert(std::atomic<DWORD>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

HANDLE console_input() {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  return input != INVALID_HANDLE_VALUE && input != nullptr && GetConsoleMode(input, &mode) ? input
                                                                                            : INVALID_HANDLE_VALUE;
}

}  // namespace

void restore_keyboard_mode() {
  if (mode_changed.load()) SetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), mode_before_keyboard.load());
}

Keyboard::Keyboard(Console& console) : console_(&console) {
  const HANDLE input = console_input();
  terminal_ = input != INVALID_HANDLE_VALUE;
  if (!terminal_) return;
  DWORD mode = 0;
  if (!GetConsoleMode(input, &mode)) return;
  mode_before_keyboard.store(mode);
  // Ctrl-C stays a console event (ENABLE_PROCESSED_INPUT); keys arrive one by one, unechoed.
  const DWORD keys = (mode | ENABLE_PROCESSED_INPUT) & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT);
  if (SetConsoleMode(input, keys)) {
    restore_ = true;
    mode_changed.store(true);
  }
}

Keyboard::~Keyboard() {
  if (!restore_) return;
  mode_changed.store(false);
  SetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), mode_before_keyboard.load());
}

bool Keyboard::key_pressed() {
  stop_on_break(*console_);
  if (pending_key_ >= 0) return true;
  if (!terminal_ || at_end_) return false;
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  // Events other than a pressed key with a character (mouse, focus, key releases, shift)
  // are taken and dropped; the first key with a character is the waiting key.
  for (;;) {
    DWORD waiting = 0;
    if (!GetNumberOfConsoleInputEvents(input, &waiting)) {
      at_end_ = true;
      return false;
    }
    if (waiting == 0) return false;
    INPUT_RECORD record;
    DWORD got = 0;
    if (!ReadConsoleInputA(input, &record, 1, &got) || got == 0) {
      at_end_ = true;
      return false;
    }
    if (record.EventType != KEY_EVENT || !record.Event.KeyEvent.bKeyDown) continue;
    const auto byte = static_cast<unsigned char>(record.Event.KeyEvent.uChar.AsciiChar);
    if (byte == 0) continue;
    pending_key_ = byte;
    return true;
  }
}

int Keyboard::read_key() {
  stop_on_break(*console_);
  if (pending_key_ < 0 && !key_pressed()) return -1;
  const int key = pending_key_;
  pending_key_ = -1;
  return key;
}

}  // namespace ixo
