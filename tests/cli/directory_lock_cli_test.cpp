// Runs in one directory wait for each other: the waiting line, concurrent Adds and Tests,
// and a run ended while it waits, which must leave the other run's work files alone.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/cli_runner.h"
#include "common/test_inputs.h"

namespace ixo {
namespace {

namespace fs = std::filesystem;
using test::HeldDirectoryLock;
using test::IxoProcess;
using test::read_file;
using test::RunResult;
using test::RunSetup;
using test::TempDir;
using test::write_file;

using test::WAITING;
using test::WORK_FILES;

std::string text_of(std::size_t size, uint32_t seed) { return test::lcg_words(size, seed, test::COMMON_WORDS); }

// Files of every method, large enough that every command uses its work files for a while.
void build_tree(const fs::path& dir) {
  for (uint32_t i = 0; i < 6; ++i) {
    write_file(dir / ("t" + std::to_string(i) + ".txt"), text_of(20000 + 15000 * i, i));
    const auto samples = test::wave(30000 + 10000 * i, i);
    write_file(dir / ("d" + std::to_string(i) + ".dat"), std::string(samples.begin(), samples.end()));
    write_file(dir / ("n" + std::to_string(i) + ".bin"), test::random_bytes(3000 + 1000 * i, i));
  }
}

std::string without_waiting_line(std::string output) {
  const auto at = output.find(WAITING);
  if (at != std::string::npos) output.erase(at, WAITING.size());
  return output;
}

// While another run holds the lock, every command writes the waiting line once, after the
// banner (the usage run after its usage), and waits; released, it gives what it gives alone.
TEST(DirectoryLockCli, ARunWaitsWhileAnotherHoldsTheLockAndThenGivesWhatItGivesAlone) {
  TempDir dir;
  write_file(dir / "f.txt", text_of(5000, 1));
  ASSERT_EQ(test::run_ixo(dir.path(), {"a", "arc", "f.txt"}).status, 0);
  const std::vector<std::vector<std::string>> commands = {
      {"l", "arc"}, {"t", "arc"}, {"x", "arc"}, {"a", "new", "f.txt"}, {}, {"q"}};
  for (const auto& args : commands) {
    const std::string label = args.empty() ? "(none)" : args[0];
    const RunResult alone = test::run_ixo(dir.path(), args);
    const std::string archive_alone = read_file(dir / "NEW.IXO");
    HeldDirectoryLock lock(dir.path());
    IxoProcess run(dir.path(), args);
    ASSERT_TRUE(run.read_until(WAITING)) << label << ": " << run.output();
    const std::string before = run.output().substr(0, run.output().size() - WAITING.size());
    EXPECT_TRUE(alone.output.starts_with(before)) << label;
    if (!args.empty()) {
      EXPECT_TRUE(before.ends_with("pub/ixo/\r\n\r\n")) << label << ": " << before;
    }
    EXPECT_TRUE(run.running()) << label;
    lock.release();
    const RunResult waited = run.wait();
    EXPECT_EQ(waited.status, alone.status) << label;
    EXPECT_EQ(waited.output, before + WAITING + alone.output.substr(before.size())) << label;
    EXPECT_EQ(read_file(dir / "NEW.IXO"), archive_alone) << label;
  }
}

TEST(DirectoryLockCli, CreditsDoNotWait) {
  TempDir dir;
  const RunResult alone = test::run_ixo(dir.path(), {"1"});
  HeldDirectoryLock lock(dir.path());
  IxoProcess beside(dir.path(), {"1"});
  ASSERT_TRUE(beside.read_until("good ideas\r\n")) << beside.output();
  const RunResult result = beside.wait();
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, alone.output);
}

// A run ended while it waits holds nothing: the work files of the run that holds the lock
// stay as they are.
TEST(DirectoryLockCli, ARunEndedWhileWaitingLeavesTheOtherRunsWorkFiles) {
#ifdef _WIN32
  // Ctrl-Break is the one of these Windows has, and GenerateConsoleCtrlEvent cannot send it
  // under a headless Wine (no console window).
  GTEST_SKIP() << "POSIX signals have no Windows form; Ctrl-Break cannot be sent under headless Wine";
#else
  for (const int signal_number : {SIGTERM, SIGHUP, SIGINT}) {
    TempDir dir;
    write_file(dir / "f.txt", "text");
    HeldDirectoryLock lock(dir.path());
    for (const char* name : WORK_FILES) write_file(dir / name, "the other run's");
    IxoProcess run(dir.path(), {"a", "arc", "f.txt"});
    ASSERT_TRUE(run.read_until(WAITING)) << signal_number;
    kill(run.pid(), signal_number);
    const RunResult ended = run.wait();
    if (signal_number == SIGINT) {
      EXPECT_EQ(ended.status, 255);
      EXPECT_TRUE(ended.output.ends_with(WAITING + "^C\r\n")) << ended.output;
    } else {
      ASSERT_TRUE(WIFSIGNALED(ended.wait_status)) << signal_number;
      EXPECT_EQ(WTERMSIG(ended.wait_status), signal_number);
    }
    for (const char* name : WORK_FILES) EXPECT_EQ(read_file(dir / name), "the other run's") << signal_number << name;
    EXPECT_FALSE(fs::exists(dir / "ARC.IXO")) << signal_number;
  }
#endif
}

// Two runs of one command at once in one directory (separate processes), on one CPU and on
// all, each give the archive and console a run alone gives. They either start together
// while a third party holds the lock, so that both contend for it when it is released, or
// simply start together.
TEST(DirectoryLockCli, TwoAddsOrTwoTestsAtOnceEachGiveWhatOneGivesAlone) {
  TempDir root;
  const fs::path tree = root / "tree";
  build_tree(tree);
  ASSERT_EQ(test::run_ixo(tree, {"a", "../arc.ixo"}).status, 0);
  for (const bool one_cpu : {true, false}) {
    for (const bool held_first : {false, true}) {
      for (const std::string command : {"a", "t"}) {
        const std::string label = command + (one_cpu ? " one CPU" : " all CPUs") + (held_first ? " contended" : "");
        RunSetup setup;
        setup.one_cpu = one_cpu;
        const auto args_for = [&](const std::string& archive) {
          return command == "a" ? std::vector<std::string>{"a", "../" + archive}
                                : std::vector<std::string>{"t", "../ARC.IXO"};
        };
        const RunResult alone = test::run_ixo(tree, args_for("alone.ixo"), setup);
        ASSERT_EQ(alone.status, 0) << label << alone.output;
        std::optional<HeldDirectoryLock> lock;
        if (held_first) lock.emplace(tree);
        IxoProcess first(tree, args_for("first.ixo"), setup);
        IxoProcess second(tree, args_for("second.ixo"), setup);
        if (held_first) {
          ASSERT_TRUE(first.read_until(WAITING)) << label;
          ASSERT_TRUE(second.read_until(WAITING)) << label;
          lock.reset();
        }
        for (IxoProcess* run : {&first, &second}) {
          const RunResult result = run->wait();
          EXPECT_EQ(result.status, 0) << label << result.output;
          EXPECT_EQ(without_waiting_line(result.output), alone.output) << label;
        }
        if (command == "a") {
          const std::string archive = read_file(root / "ALONE.IXO");
          EXPECT_TRUE(read_file(root / "FIRST.IXO") == archive) << label;
          EXPECT_TRUE(read_file(root / "SECOND.IXO") == archive) << label;
        }
        for (const char* name : WORK_FILES) EXPECT_FALSE(fs::exists(tree / name)) << label << name;
      }
    }
  }
}

#ifndef _WIN32
// The names and bytes of every file in `dir`, to show that a run changed nothing there.
std::vector<std::pair<std::string, std::string>> contents_of(const fs::path& dir) {
  std::vector<std::pair<std::string, std::string>> found;
  for (const auto& entry : fs::directory_iterator(dir)) {
    found.emplace_back(entry.path().filename().string(), entry.is_directory() ? "" : read_file(entry.path()));
  }
  std::sort(found.begin(), found.end());
  return found;
}
#endif

// A directory its user may enter and write but not read (mode 0300) cannot be locked
// (flock needs a descriptor open for reading). No run works there unlocked: each command
// stops at the lock, before anything is read or written, with runtime error 5; two runs at
// once both stop so, one CPU and all.
TEST(DirectoryLockCli, ADirectoryThatCannotBeReadStopsEveryRunAtTheLock) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX modes and another user (setpriv) have no Windows form";
#else
  TempDir root;
  const fs::path dir = root / "dropbox";
  build_tree(dir);
  ASSERT_EQ(test::run_ixo(dir, {"a", "arc"}).status, 0);
  fs::create_directory(dir / "out");
  for (const auto& entry : fs::recursive_directory_iterator(dir)) chown(entry.path().c_str(), 65534, 65534);
  chown(dir.c_str(), 65534, 65534);
  chmod(dir.c_str(), 0300);
  chmod(root.path().c_str(), 0755);
  const auto before = contents_of(dir);
  const std::string expected_stop = "Runtime error 005 at lock " + dir.string() + ".\r\n";
  for (const std::string cpus : {"taskset -c 0", ""}) {
    const std::string as_other_user = "setpriv --reuid=65534 --regid=65534 --clear-groups " + cpus;
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"a", "new"}, {"a", "arc"}, {"l", "arc"}, {"t", "arc"}, {"x", "arc"}}) {
      const std::string label = args[0] + " " + args[1] + " " + cpus;
      RunSetup setup;
      setup.shell_prefix = as_other_user;
      IxoProcess first(dir, args, setup);
      IxoProcess second(dir, args, setup);
      for (IxoProcess* run : {&first, &second}) {
        const RunResult result = run->wait();
        EXPECT_EQ(result.status, 5) << label << result.output;
        EXPECT_TRUE(result.output.ends_with(expected_stop)) << label << result.output;
      }
      EXPECT_EQ(contents_of(dir), before) << label;
    }
  }
#endif
}

}  // namespace
}  // namespace ixo
