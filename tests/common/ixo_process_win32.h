// Test helpers, Win32 form: a run of the real ixo binary in its own process, and the
// directory lock another run would hold.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/run_setup.h"
#include "common/scratch_dir.h"

namespace ixo::test {

// UTF-16 form of a UTF-8 string, as Win32 wants names and command lines.
inline std::wstring wide_from_utf8(std::string_view text) {
  if (text.empty()) return {};
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

// One word of a command line, quoted so that the C runtime's parser gives it back as it is:
// backslashes are literal except before a quote, where each is doubled.
inline void append_command_word(std::wstring& line, const std::wstring& word) {
  if (!line.empty()) line += L' ';
  if (!word.empty() && word.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += word;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : word) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(2 * backslashes, L'\\');
  line += L'"';
}

// A handle closed at the end of the object.
class OwnedHandle {
 public:
  OwnedHandle() = default;
  explicit OwnedHandle(HANDLE handle) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  ~OwnedHandle() { reset(); }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  OwnedHandle& operator=(OwnedHandle&& other) noexcept {
    std::swap(handle_, other.handle_);
    return *this;
  }
  HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }
  void reset() {
    if (handle_) CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HANDLE handle_ = nullptr;
};

// One run of the ixo binary in its own process, started at construction. Its standard
// output is a pipe that the test reads as the run goes, so it can act at a known point of
// the run (release a lock, stop reading); standard input is a file, standard error goes to
// a file. Terminal input, shell prefixes and file-size limits have no Win32 form: tests that
// need them skip on Windows.
class IxoProcess {
 public:
  IxoProcess(const std::filesystem::path& cwd, const std::vector<std::string>& args, const RunSetup& setup = {}) {
    if (setup.input_on_terminal || !setup.shell_prefix.empty() || setup.file_size_limit) {
      ADD_FAILURE() << "terminal input, shell prefixes and file-size limits are POSIX only";
      return;
    }
    std::wstring command_line;
    const std::wstring binary = std::filesystem::path(IXO_BINARY).wstring();
    append_command_word(command_line, binary);
    for (const auto& arg : args) append_command_word(command_line, wide_from_utf8(arg));

    // Handles are made inheritable and handed to the child under one lock, so that a run
    // started at the same time on another thread inherits none of them (it would keep this
    // run's output pipe open). The C runtime's files are inheritable too: the input file is
    // written under the lock as well, and every file is opened sharing all access, so that
    // a handle another thread's child took along cannot keep it from opening.
    static std::mutex starting;
    const std::lock_guard<std::mutex> one_start(starting);
    write_file(io_ / "stdin", setup.input);
    constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inherited, setup.small_output_pipe ? 4096 : 65536)) {
      ADD_FAILURE() << "no pipe for the run's output";
      return;
    }
    output_ = OwnedHandle(read_end);
    const OwnedHandle child_output(write_end);
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    const OwnedHandle child_input(CreateFileW((io_ / "stdin").c_str(), GENERIC_READ, SHARE_ALL, &inherited,
                                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    const OwnedHandle child_errors(CreateFileW((io_ / "stderr").c_str(), GENERIC_WRITE, SHARE_ALL, &inherited,
                                               CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!child_input || !child_errors) {
      ADD_FAILURE() << "no files for the run's input and errors: error " << GetLastError();
      return;
    }
    STARTUPINFOEXW startup_ex{};
    STARTUPINFOW& startup = startup_ex.StartupInfo;
    startup.cb = sizeof startup_ex;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = child_input.get();
    startup.hStdOutput = child_output.get();
    startup.hStdError = child_errors.get();
    // The child inherits these three handles and no other: a file the tests hold open on
    // another thread (the C runtime's are inheritable) must not stay open in a child, where
    // it would keep its name from being deleted and made again.
    HANDLE inherited_handles[] = {child_input.get(), child_output.get(), child_errors.get()};
    SIZE_T attributes_size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attributes_size);
    std::vector<char> attributes(attributes_size);
    startup_ex.lpAttributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
    if (!InitializeProcThreadAttributeList(startup_ex.lpAttributeList, 1, 0, &attributes_size) ||
        !UpdateProcThreadAttribute(startup_ex.lpAttributeList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited_handles,
                                   sizeof inherited_handles, nullptr, nullptr)) {
      ADD_FAILURE() << "cannot limit the handles the run inherits: error " << GetLastError();
      return;
    }
    PROCESS_INFORMATION started{};
    // Suspended, so that the affinity is set before the program counts its processors.
    // Wine, loaded with many starts at once, now and then fails one with an internal
    // error (1359): a start is tried a few times before the run counts as not started.
    bool created = false;
    for (int attempt = 0; attempt < 5 && !created; ++attempt) {
      if (attempt > 0) Sleep(100);
      created = CreateProcessW(binary.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                               CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT, nullptr, cwd.c_str(), &startup,
                               &started) != 0;
    }
    DeleteProcThreadAttributeList(startup_ex.lpAttributeList);
    if (!created) {
      ADD_FAILURE() << "cannot start " << IXO_BINARY << ": error " << GetLastError();
      return;
    }
    process_ = OwnedHandle(started.hProcess);
    const OwnedHandle thread(started.hThread);
    if (setup.one_cpu) {
      DWORD_PTR process_cpus = 0;
      DWORD_PTR system_cpus = 0;
      if (!GetProcessAffinityMask(GetCurrentProcess(), &process_cpus, &system_cpus) || process_cpus == 0 ||
          !SetProcessAffinityMask(process_.get(), process_cpus & (~process_cpus + 1))) {
        ADD_FAILURE() << "cannot pin the run to one processor";
      }
    }
    ResumeThread(thread.get());
  }
  ~IxoProcess() {
    if (process_) {
      TerminateProcess(process_.get(), 1);
      WaitForSingleObject(process_.get(), INFINITE);
    }
  }
  IxoProcess(const IxoProcess&) = delete;
  IxoProcess& operator=(const IxoProcess&) = delete;

  // What the run has written so far.
  const std::string& output() const { return output_text_; }
  // Whether the run is still going.
  bool running() const { return process_ && WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT; }

  // Reads the run's output until `text` has appeared in it; false when the output ended
  // (or a minute passed, a guard against a hung run) without it.
  bool read_until(std::string_view text) {
    while (output_text_.find(text) == std::string::npos) {
      if (!read_some(60000)) return false;
    }
    return true;
  }

  // Stops reading the run's output, as a reader such as `more` that has what it wanted
  // does: the run's next write to it fails.
  void close_output() { output_.reset(); }

  // Reads the rest of the output and waits for the end of the run. A run that is still
  // going after ten minutes has hung: it is killed and the test fails.
  RunResult wait() {
    RunResult result;
    if (!process_) return result;
    constexpr int HUNG_MS = 600000;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(HUNG_MS);
    const auto left_ms = [&deadline] {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      return static_cast<DWORD>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
    };
    while (left_ms() > 0 && read_some(static_cast<int>(left_ms()))) {
    }
    if (WaitForSingleObject(process_.get(), left_ms()) != WAIT_OBJECT_0) {
      ADD_FAILURE() << "the run did not end within " << HUNG_MS / 1000 << " s; killed";
      TerminateProcess(process_.get(), 1);
      WaitForSingleObject(process_.get(), INFINITE);
    }
    DWORD code = 0;
    GetExitCodeProcess(process_.get(), &code);
    process_.reset();
    result.status = static_cast<int>(code);
    result.output = output_text_;
    result.errors = read_file(io_ / "stderr");
    return result;
  }

 private:
  // Appends what the pipe delivers within `timeout_ms`; false at its end or when nothing came.
  bool read_some(int timeout_ms) {
    if (!output_) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    DWORD ready = 0;
    // An anonymous pipe cannot be waited on: poll it, as briefly as a run's pace asks.
    while (PeekNamedPipe(output_.get(), nullptr, 0, nullptr, &ready, nullptr) && ready == 0) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      Sleep(1);
    }
    if (ready == 0) return false;  // every writer has closed its end
    char buffer[65536];
    DWORD got = 0;
    if (!ReadFile(output_.get(), buffer, std::min<DWORD>(ready, sizeof buffer), &got, nullptr) || got == 0) {
      return false;
    }
    output_text_.append(buffer, got);
    return true;
  }

  TempDir io_;                // standard input and error of the run
  OwnedHandle process_;       // the run, empty once it ended
  OwnedHandle output_;        // reading end of its standard output
  std::string output_text_;   // its output read so far
};

// Holds the lock that every run of the program takes on its directory, as another run
// would, until release() or the end of the object: the mutex named after the directory's
// volume serial number and file index.
class HeldDirectoryLock {
 public:
  explicit HeldDirectoryLock(const std::filesystem::path& dir) {
    const OwnedHandle directory(CreateFileW(dir.c_str(), FILE_READ_ATTRIBUTES,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info;
    if (!directory || !GetFileInformationByHandle(directory.get(), &info)) {
      ADD_FAILURE() << "cannot identify " << dir;
      return;
    }
    const std::wstring name = L"Global\\ixo-directory-" + std::to_wstring(info.dwVolumeSerialNumber) + L"-" +
                              std::to_wstring(uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow);
    mutex_ = OwnedHandle(CreateMutexW(nullptr, TRUE, name.c_str()));
    if (!mutex_ || GetLastError() == ERROR_ALREADY_EXISTS) ADD_FAILURE() << "cannot lock " << dir;
  }
  ~HeldDirectoryLock() { release(); }
  HeldDirectoryLock(const HeldDirectoryLock&) = delete;
  HeldDirectoryLock& operator=(const HeldDirectoryLock&) = delete;
  void release() {
    if (mutex_) ReleaseMutex(mutex_.get());
    mutex_.reset();
  }

 private:
  OwnedHandle mutex_;  // held by this thread while the lock is held
};

}  // namespace ixo::test
