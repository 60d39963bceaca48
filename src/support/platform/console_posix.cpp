// The console on a POSIX host: standard output written, ANSI colour on a terminal, SIGINT as Ctrl-Break.
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>

#include "support/platform/console.h"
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

Console Console::standard_output() { return Console(STDOUT_FILENO, isatty(STDOUT_FILENO) == 1); }

void Console::write_unbuffered(std::string_view text) {
  [[maybe_unused]] const ssize_t written = ::write(fd_, text.data(), text.size());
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
