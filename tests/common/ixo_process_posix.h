// Test helpers, POSIX form: a run of the real ixo binary in its own process, and the
// directory lock another run would hold.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/run_setup.h"
#include "common/scratch_dir.h"

namespace ixo::test {

// One run of the ixo binary in its own process, started at construction. Its standard
// output is a pipe that the test reads as the run goes, so it can act at a known point of
// the run (send a signal, release a lock); standard error goes to a file.
class IxoProcess {
 public:
  IxoProcess(const std::filesystem::path& cwd, const std::vector<std::string>& args, const RunSetup& setup = {}) {
    write_file(io_ / "stdin", setup.input);
    const std::string in_path = (io_ / "stdin").string();
    const std::string err_path = (io_ / "stderr").string();
    std::vector<std::string> words;
    if (setup.shell_prefix.empty()) {
      words.push_back(IXO_BINARY);
    } else {
      words = {"/bin/sh", "-c", setup.shell_prefix + " \"$0\" \"$@\"", IXO_BINARY};
    }
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    cpu_set_t one_cpu;
    CPU_ZERO(&one_cpu);
    cpu_set_t current;
    if (sched_getaffinity(0, sizeof current, &current) == 0) {
      for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &current)) {
          CPU_SET(cpu, &one_cpu);
          break;
        }
      }
    }
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "no pipe for the run's output";
      return;
    }
    output_fd_ = out[0];
    if (setup.small_output_pipe && fcntl(out[0], F_SETPIPE_SZ, 4096) < 0) ADD_FAILURE() << "cannot shrink the pipe";
    if (setup.input_on_terminal) {
      // The keys are typed before the run starts; the line discipline holds them until the
      // program switches the terminal to non-canonical mode and reads them.
      if (openpty(&terminal_, &terminal_slave_, nullptr, nullptr, nullptr) != 0 ||
          ::write(terminal_, setup.input.data(), setup.input.size()) != static_cast<ssize_t>(setup.input.size())) {
        ADD_FAILURE() << "no pseudo-terminal for the run's input";
        close(out[1]);
        return;
      }
      fcntl(terminal_, F_SETFD, FD_CLOEXEC);
      fcntl(terminal_slave_, F_SETFD, FD_CLOEXEC);
    }
    const int terminal = terminal_slave_;
    // Only async-signal-safe calls between fork and exec.
    pid_ = fork();
    if (pid_ == 0) {
      // The run starts with every signal at its default action and none blocked, whatever
      // the test runner inherited (nohup ignores SIGHUP).
      for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        if (signal_number != SIGKILL && signal_number != SIGSTOP) signal(signal_number, SIG_DFL);
      }
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      if (chdir(cwd.c_str()) != 0) _exit(126);
      if (setup.one_cpu && sched_setaffinity(0, sizeof one_cpu, &one_cpu) != 0) _exit(125);
      if (setup.file_size_limit) {
        const rlimit limit{*setup.file_size_limit, *setup.file_size_limit};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(125);
      }
      const int in = terminal >= 0 ? terminal : open(in_path.c_str(), O_RDONLY);
      const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(in, 0);
      dup2(out[1], 1);
      dup2(err, 2);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
  }
  ~IxoProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    for (const int fd : {output_fd_, terminal_, terminal_slave_}) {
      if (fd >= 0) close(fd);
    }
  }
  IxoProcess(const IxoProcess&) = delete;
  IxoProcess& operator=(const IxoProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Whether the run is still going (it is not reaped here).
  bool running() const {
    siginfo_t ended{};
    return pid_ > 0 && waitid(P_PID, static_cast<id_t>(pid_), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           ended.si_pid == 0;
  }
  // The terminal of the run (its standard input), when it has one; -1 otherwise.
  int terminal() const { return terminal_slave_; }
  // What the run has written so far.
  const std::string& output() const { return output_; }

  // Reads the run's output until `text` has appeared in it; false when the output ended
  // (or a minute passed, a guard against a hung run) without it.
  bool read_until(std::string_view text) {
    while (output_.find(text) == std::string::npos) {
      if (!read_some(60000)) return false;
    }
    return true;
  }

  // Stops reading the run's output, as a reader such as `head` that has what it wanted
  // does: the run's next write to it fails.
  void close_output() {
    if (output_fd_ >= 0) close(output_fd_);
    output_fd_ = -1;
  }

  // Reads the rest of the output and waits for the end of the run. A run that is still
  // going after ten minutes has hung: it is killed and the test fails.
  RunResult wait() {
    RunResult result;
    if (pid_ <= 0) return result;
    constexpr int HUNG_MS = 600000;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(HUNG_MS);
    const auto left_ms = [&deadline] {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
    };
    while (left_ms() > 0 && read_some(left_ms())) {
    }
    while (waitpid(pid_, &result.wait_status, WNOHANG) == 0) {
      if (left_ms() == 0) {
        ADD_FAILURE() << "the run did not end within " << HUNG_MS / 1000 << " s; killed";
        kill(pid_, SIGKILL);
        waitpid(pid_, &result.wait_status, 0);
        break;
      }
      usleep(1000);
    }
    pid_ = -1;
    result.status =
        WIFEXITED(result.wait_status) ? WEXITSTATUS(result.wait_status) : 128 + WTERMSIG(result.wait_status);
    result.output = output_;
    result.errors = read_file(io_ / "stderr");
    return result;
  }

 private:
  // Appends what the pipe delivers within `timeout_ms` (-1: no limit); false at its end.
  bool read_some(int timeout_ms) {
    if (output_fd_ < 0) return false;
    pollfd ready{output_fd_, POLLIN, 0};
    int polled = 0;
    while ((polled = poll(&ready, 1, timeout_ms)) < 0 && errno == EINTR) {
    }
    if (polled <= 0) return false;
    char buffer[65536];
    const ssize_t got = ::read(output_fd_, buffer, sizeof buffer);
    if (got <= 0) return false;
    output_.append(buffer, static_cast<std::size_t>(got));
    return true;
  }

  TempDir io_;               // standard input and error of the run
  pid_t pid_ = -1;           // the run, -1 once reaped
  int output_fd_ = -1;       // reading end of its standard output
  int terminal_ = -1;        // pseudo-terminal master, when the input is typed
  int terminal_slave_ = -1;  // its slave, the run's standard input
  std::string output_;       // its output read so far
};

// Holds the lock that every run of the program takes on its directory, as another run
// would, until release() or the end of the object.
class HeldDirectoryLock {
 public:
  explicit HeldDirectoryLock(const std::filesystem::path& dir)
      : fd_(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ < 0 || flock(fd_, LOCK_EX) != 0) ADD_FAILURE() << "cannot lock " << dir;
  }
  ~HeldDirectoryLock() { release(); }
  HeldDirectoryLock(const HeldDirectoryLock&) = delete;
  HeldDirectoryLock& operator=(const HeldDirectoryLock&) = delete;
  void release() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;  // the locked directory
};

}  // namespace ixo::test
