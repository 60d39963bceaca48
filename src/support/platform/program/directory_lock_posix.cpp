// The directory lock on a POSIX host: flock of the current directory; every signal that
// would end the process deletes the work files of the run that holds it.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "support/platform/console.h"
#include "support/platform/end_signal_cut_back.h"
#include "support/platform/program/directory_lock.h"
#include "support/platform/io_errors.h"
#include "support/platform/program/keyboard.h"

namespace ixo {
namespace {

// What the end-signal handlers must reach, process-wide because signals are: the work files
// of the run while it holds the lock (null otherwise). Lock-free atomics are safe to read
// in a handler.
std::atomic<const char* const*> held_work_files{nullptr};
std::atomic<std::size_t> held_work_file_count{0};
static_assert(std::atomic<const char* const*>::is_always_lock_free);
static_assert(std::atomic<std::size_t>::is_always_lock_free);

void delete_held_work_files() {
  const char* const* files = held_work_files.load();
  if (files == nullptr) return;
  const std::size_t count = held_work_file_count.load();
  for (std::size_t i = 0; i < count; ++i) unlink(files[i]);
}

// The thread that writes the archive and the work files: the ending runs there, so that no
// write of it can land after the cut-back.
std::atomic<pthread_t> ending_thread{};
static_assert(std::atomic<pthread_t>::is_always_lock_free);

extern "C" void end_by_signal(int signal_number) {
  if (!pthread_equal(pthread_self(), ending_thread.load())) {
    // A worker caught it: it ends the run on the main thread instead, which stops writing
    // while its handler runs.
    pthread_kill(ending_thread.load(), signal_number);
    return;
  }
  cut_back_for_end_signal();
  delete_held_work_files();
  restore_keyboard_mode();
  // End as the signal's default action would have: the parent sees the signal.
  signal(signal_number, SIG_DFL);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, signal_number);
  pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
  raise(signal_number);
}

// Ctrl-Break while waiting for the lock: nothing is held and nothing is buffered, so the
// run ends here as a Ctrl-Break ends it anywhere else.
extern "C" void end_waiting_on_break(int) {
  static constexpr char TEXT[] = "^C\r\n";
  tcflush(STDIN_FILENO, TCIFLUSH);
  [[maybe_unused]] const ssize_t written = write(STDOUT_FILENO, TEXT, sizeof TEXT - 1);
  _exit(255);
}

// Where the lock cannot be taken the run stops before it reads or writes anything: two
// runs in one directory would corrupt each other's work files.
// The message names the directory by its full path where the host gives it.
[[noreturn]] void stop_unlocked(int fd, int err) {
  if (fd >= 0) close(fd);
  std::string directory = ".";
  std::vector<char> buffer(4096);
  if (getcwd(buffer.data(), buffer.size()) != nullptr) directory = buffer.data();
  io_error_stop(dos_error_from_errno(err, IoKind::other), "lock " + directory);
}

// Waits for the lock on `fd`; a failure other than an interruption stops the run.
void wait_for_lock(int fd, Console& console) {
  console.write(WAITING_LINE);
  console.flush();
  struct sigaction waiting {};
  waiting.sa_handler = end_waiting_on_break;
  sigemptyset(&waiting.sa_mask);
  struct sigaction previous {};
  sigaction(SIGINT, &waiting, &previous);
  int failure = 0;
  if (!break_requested()) {
    while (flock(fd, LOCK_EX) != 0) {
      if (errno != EINTR) {
        failure = errno;
        break;
      }
    }
  }
  sigaction(SIGINT, &previous, nullptr);
  stop_on_break(console);  // a Ctrl-Break that came before the wait
  if (failure != 0) stop_unlocked(fd, failure);
}

// Every signal whose default action ends the process and that a handler may catch, but
// SIGINT (Ctrl-Break has its own ending), SIGPIPE (ignored: a lost console is a failed
// write) and the faults a program raises itself (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT,
// SIGTRAP, SIGSYS), which are left to their default action and to the tools that watch them.
constexpr int END_SIGNALS[] = {SIGHUP,  SIGQUIT,   SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM,
                               SIGPROF, SIGXCPU,   SIGIO,   SIGPWR,  SIGSTKFLT};

}  // namespace

DirectoryLock::DirectoryLock(Console& console, std::span<const char* const> work_files) : work_files_(work_files) {
  // flock needs a descriptor opened for reading: a directory the user may enter and write
  // but not read (mode 0300) cannot be locked, and the run stops there.
  fd_ = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) stop_unlocked(-1, errno);
  if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) stop_unlocked(fd_, errno);
    try {
      wait_for_lock(fd_, console);
    } catch (...) {
      close(fd_);
      throw;
    }
  }
  held_work_file_count.store(work_files_.size());
  held_work_files.store(work_files_.data());
}

DirectoryLock::~DirectoryLock() {
  delete_held_work_files();
  held_work_files.store(nullptr);
  if (fd_ >= 0) close(fd_);
}

EndSignalsDeferred::EndSignalsDeferred() {
  static_assert(sizeof(sigset_t) <= sizeof previous_ && alignof(sigset_t) <= 8);
  sigset_t ending;
  sigemptyset(&ending);
  for (const int signal_number : END_SIGNALS) sigaddset(&ending, signal_number);
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) sigaddset(&ending, signal_number);
  pthread_sigmask(SIG_BLOCK, &ending, new (previous_) sigset_t);
}

EndSignalsDeferred::~EndSignalsDeferred() {
  pthread_sigmask(SIG_SETMASK, std::launder(reinterpret_cast<sigset_t*>(previous_)), nullptr);
}

void install_end_signal_handlers() {
  ending_thread.store(pthread_self());
  std::vector<int> signals(std::begin(END_SIGNALS), std::end(END_SIGNALS));
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) signals.push_back(signal_number);
  struct sigaction action {};
  action.sa_handler = end_by_signal;
  sigemptyset(&action.sa_mask);
  // One ending at a time: a second signal waits until the first has cut back.
  for (const int signal_number : signals) sigaddset(&action.sa_mask, signal_number);
  for (const int signal_number : signals) {
    struct sigaction current {};
    sigaction(signal_number, nullptr, &current);
    // A signal the caller ignores (nohup) stays ignored.
    if (current.sa_handler != SIG_IGN) sigaction(signal_number, &action, nullptr);
  }
  signal(SIGXFSZ, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
}

}  // namespace ixo
