// The directory lock on a Windows host: a named mutex that stands for the current directory
// (its volume serial and file index), and the console events that end a run.
//
// Windows takes no byte-range lock on a directory handle, and a share mode that kept a
// second run out would keep every reader of the directory out too. A mutex named after
// the directory's identity excludes a second run on the machine, in every session
// (Global\), whatever name or link the run reached the directory by, and the system
// releases it when the process ends in any way.
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <string>

#include "support/platform/console.h"
#include "support/platform/end_signal_cut_back.h"
#include "support/platform/io_errors.h"
#include "support/platform/program/directory_lock.h"
#include "support/platform/program/keyboard.h"
#include "support/platform/program/working_directory.h"
#include "support/platform/win32_support.h"

namespace ixo {
namespace {

// What the handler of an ending console event must reach, process-wide because console
// events are: the work files of the run while it holds the lock (null otherwise).
std::atomic<const char* const*> held_work_files{nullptr};
std::atomic<std::size_t> held_work_file_count{0};
static_assert(std::atomic<const char* const*>::is_always_lock_free);
static_assert(std::atomic<std::size_t>::is_always_lock_free);

void delete_held_work_files() {
  const char* const* files = held_work_files.load();
  if (files == nullptr) return;
  const std::size_t count = held_work_file_count.load();
  for (std::size_t i = 0; i < count; ++i) DeleteFileA(files[i]);
}

// The thread that writes the archive and the work files: it is stopped before the cut-back,
// so that no write of it lands after it.
std::atomic<HANDLE> ending_thread{nullptr};
static_assert(std::atomic<HANDLE>::is_always_lock_free);

// Closing the console window, logging off and shutting down end the run as SIGHUP and
// SIGTERM do on POSIX; the system runs this on a thread of its own.
BOOL WINAPI end_by_console_event(DWORD event) {
  if (event != CTRL_CLOSE_EVENT && event != CTRL_LOGOFF_EVENT && event != CTRL_SHUTDOWN_EVENT) return FALSE;
  if (const HANDLE main_thread = ending_thread.load(); main_thread != nullptr) SuspendThread(main_thread);
  cut_back_for_end_signal();
  delete_held_work_files();
  restore_keyboard_mode();
  // The status Windows gives a process its console ended.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(STATUS_CONTROL_C_EXIT));
  return TRUE;
}

// Where the lock cannot be taken the run stops before it reads or writes anything.
[[noreturn]] void stop_unlocked(int err) {
  std::string directory = ".";
  try {
    directory = current_directory();
  } catch (...) {
  }
  io_error_stop(dos_error_from_errno(err, IoKind::other), "lock " + directory);
}

// The name of the mutex of the current directory; empty with errno set when the directory
// cannot be opened or tells no identity.
std::wstring lock_name() {
  const HANDLE directory = CreateFileW(L".", FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (directory == INVALID_HANDLE_VALUE) {
    set_errno_from_last_error();
    return {};
  }
  DirectoryIdentity identity;
  const bool known = identity_of(directory, identity);
  if (!known) set_errno_from_last_error();
  CloseHandle(directory);
  if (!known) return {};
  return L"Global\\ixo-directory-" + std::to_wstring(identity.device) + L"-" + std::to_wstring(identity.inode);
}

// Whether a wait gave this thread the mutex (a run that ended without releasing it leaves
// it abandoned, which is as good as free).
bool acquired(DWORD wait) { return wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED; }

constexpr DWORD POLL_MILLISECONDS = 50;

// The lock keeps its mutex where POSIX keeps its descriptor: a kernel handle has 32
// significant bits on 64-bit Windows (so that 32-bit processes can share it), and is
// sign-extended back.
int int_from_handle(HANDLE handle) { return static_cast<int>(reinterpret_cast<intptr_t>(handle)); }
HANDLE handle_from_int(int value) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(value)); }

}  // namespace

DirectoryLock::DirectoryLock(Console& console, std::span<const char* const> work_files) : work_files_(work_files) {
  const std::wstring name = lock_name();
  if (name.empty()) stop_unlocked(errno);
  HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
  // Another user's run holds a mutex this one may not open: wait for it to end.
  bool waited = false;
  while (mutex == nullptr && GetLastError() == ERROR_ACCESS_DENIED) {
    if (!waited) {
      console.write(WAITING_LINE);
      console.flush();
      waited = true;
    }
    stop_on_break(console);
    Sleep(POLL_MILLISECONDS);
    mutex = CreateMutexW(nullptr, FALSE, name.c_str());
  }
  if (mutex == nullptr) stop_unlocked(set_errno_from_last_error());
  if (!acquired(WaitForSingleObject(mutex, 0))) {
    if (!waited) {
      console.write(WAITING_LINE);
      console.flush();
    }
    // Ctrl-Break while waiting ends the run as it does anywhere else.
    for (;;) {
      if (break_requested()) {
        CloseHandle(mutex);
        stop_on_break(console);
      }
      const DWORD wait = WaitForSingleObject(mutex, POLL_MILLISECONDS);
      if (acquired(wait)) break;
      if (wait != WAIT_TIMEOUT) {
        const int err = set_errno_from_last_error();
        CloseHandle(mutex);
        stop_unlocked(err);
      }
    }
  }
  fd_ = int_from_handle(mutex);
  held_work_file_count.store(work_files_.size());
  held_work_files.store(work_files_.data());
}

DirectoryLock::~DirectoryLock() {
  delete_held_work_files();
  held_work_files.store(nullptr);
  const HANDLE mutex = handle_from_int(fd_);
  ReleaseMutex(mutex);
  CloseHandle(mutex);
}

void install_end_signal_handlers() {
  HANDLE main_thread = nullptr;
  if (DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &main_thread, 0, FALSE,
                      DUPLICATE_SAME_ACCESS)) {
    ending_thread.store(main_thread);
  }
  SetConsoleCtrlHandler(end_by_console_event, TRUE);
}

// A console event ends the run on a thread of its own after suspending the writer, at any
// point of its writes: nothing is deferred.
EndSignalsDeferred::EndSignalsDeferred() : previous_{} {}
EndSignalsDeferred::~EndSignalsDeferred() = default;

}  // namespace ixo
