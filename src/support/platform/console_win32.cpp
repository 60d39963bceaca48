// The console on a Windows host: buffered standard output written with WriteFile (no
// C run-time text translation, so every byte is the one the program wrote), ANSI colour
// on a console that takes it, Ctrl-C and Ctrl-Break from SetConsoleCtrlHandler.
#include <atomic>
#include <string>

#include "support/platform/console.h"
#include "support/platform/program_stop.h"
#include "support/platform/win32_support.h"

namespace ixo {
namespace {

// Set by the console control handler, which the system runs on a thread of its own;
// console events are process-wide, so this is the one process-wide flag.
std::atomic<bool> break_flag{false};
static_assert(std::atomic<bool>::is_always_lock_free);

BOOL WINAPI on_break(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  break_flag.store(true);
  return TRUE;
}

// Whether `handle` is a console (the C run-time's isatty also takes NUL and other devices).
bool is_console(HANDLE handle) {
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && handle != nullptr && GetConsoleMode(handle, &mode) != 0;
}

// A console shows colour sequences only with virtual terminal processing on; UTF-8 names
// show as their characters only with the UTF-8 code page.
bool prepare_console(HANDLE handle) {
  DWORD mode = 0;
  if (!GetConsoleMode(handle, &mode)) return false;
  SetConsoleOutputCP(CP_UTF8);
  return SetConsoleMode(handle, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

}  // namespace

void install_break_handler() { SetConsoleCtrlHandler(on_break, TRUE); }

bool break_requested() { return break_flag.load(); }

void stop_on_break(Console& console) {
  if (!break_requested()) return;
  break_flag.store(false);
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  if (is_console(input)) FlushConsoleInputBuffer(input);
  console.flush();
  throw ProgramStop{255, "^C\r\n"};
}

Console Console::standard_output() {
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  return Console(1, is_console(output) && prepare_console(output));
}

void Console::write_unbuffered(std::string_view text) {
  DWORD written = 0;
  WriteFile(handle_of(fd_), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

void Console::flush() {
  if (fd_ < 0) return;  // a memory console keeps everything for inspection
  std::size_t done = 0;
  while (done < buffer_.size()) {
    const int64_t put = write_handle(handle_of(fd_), buffer_.data() + done, buffer_.size() - done, -1);
    if (put <= 0) {
      write_failed_ = true;  // the program's end turns this into a status
      break;
    }
    done += static_cast<std::size_t>(put);
  }
  buffer_.clear();
}

}  // namespace ixo
