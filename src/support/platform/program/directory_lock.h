// One run per directory: the lock on the current directory, and the signals that end a run.
#pragma once

#include <cstdint>
#include <span>

namespace ixo {

class Console;

// The line a run writes once when another run holds the lock of its directory.
inline constexpr char WAITING_LINE[] = "Waiting for another IXO run in this directory\r\n";

// While it lives, the run holds an exclusive advisory lock (flock) on its current directory,
// so that two runs never share the fixed-name work files. The directory itself is locked;
// no file is made. A run never goes on unlocked: where the directory cannot be opened or
// locked (mode 0300: flock needs a descriptor open for reading) it stops with a runtime
// error at "lock DIRECTORY" before anything is read or written.
class DirectoryLock {
 public:
  // Takes the lock. When another run holds it, writes WAITING_LINE and waits; Ctrl-Break
  // while waiting ends the process as a Ctrl-Break does ("^C", status 255). `work_files`
  // (names relative to the current directory, alive for the whole run) are deleted at every
  // end of the run that holds the lock: by the destructor, or by an end signal.
  DirectoryLock(Console& console, std::span<const char* const> work_files);
  // Deletes the work files, then releases the lock.
  ~DirectoryLock();
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;

 private:
  int fd_ = -1;                              // the current directory, locked
  std::span<const char* const> work_files_;  // deleted before the lock is released
};

// Installs the handlers of the signals that end a run: SIGTERM, SIGHUP and every other
// catchable signal whose default action ends the process (SIGUSR1, SIGALRM, SIGXCPU, the
// real-time signals, ...) cut back the file set by cut_back_on_end_signal, delete the work
// files of a run holding its DirectoryLock and then end the process by that signal, as it
// would have ended without a handler; a signal the caller ignores stays ignored. SIGXFSZ is
// ignored, so that a write beyond a file-size limit fails (EFBIG) and is reported as a write
// error; SIGPIPE is ignored, so that a lost console is a failed console write (status 101).
// Called on the thread that writes the archive and the work files (the main thread): a
// signal caught on another thread is passed to it, so that no write lands after the cut-back.
void install_end_signal_handlers();

// While it lives, the signals that end a run wait on the thread that made it, and are
// taken when it ends: what the thread writes meanwhile (an archive's entries and their
// console lines) is cut back or shown together, never one without the other.
class EndSignalsDeferred {
 public:
  EndSignalsDeferred();
  ~EndSignalsDeferred();
  EndSignalsDeferred(const EndSignalsDeferred&) = delete;
  EndSignalsDeferred& operator=(const EndSignalsDeferred&) = delete;

 private:
  alignas(8) unsigned char previous_[128];  // the thread's signal mask before, on POSIX
};

}  // namespace ixo
