// How a run ends: a signal in the middle of Add or Extract, a file-size limit, a console
// that cannot be written. Every end leaves no work file, and the status tells what happened.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#endif

#include <filesystem>
#include <string>
#include <vector>

#include "common/cli_runner.h"
#include "common/test_inputs.h"

namespace ixo {
namespace {

namespace fs = std::filesystem;
using test::IxoProcess;
using test::RunResult;
using test::RunSetup;
using test::TempDir;
using test::write_file;

using test::WORK_FILES;

std::string text_of(std::size_t size, uint32_t seed) { return test::lcg_words(size, seed, test::COMMON_WORDS); }

std::vector<std::string> work_files_in(const fs::path& dir) {
  std::vector<std::string> found;
  for (const char* name : WORK_FILES) {
    if (fs::exists(dir / name)) found.push_back(name);
  }
  return found;
}

// Many small files: the console lines of the files after the second are far more than the
// run's output pipe holds, so a run whose second file's line was read cannot end before
// the test reads on.
class SignalMidRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 200; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "f%03d.txt", i);
      write_file(root_ / "tree" / name, text_of(3000, static_cast<uint32_t>(i)));
    }
    fs::create_directory(root_ / "out");
    ASSERT_EQ(test::run_ixo(root_ / "tree", {"a", "../arc.ixo"}).status, 0);
  }
  TempDir root_;
};

struct Command {
  const char* dir;
  std::vector<std::string> args;
  const char* second_line;  // the start of the second file's line
};
const Command COMMANDS[] = {{"tree", {"a", "../new.ixo"}, "Compressing F001.TXT"},
                            {"out", {"x", "../ARC.IXO"}, "Extacting F001.TXT"},
                            {"tree", {"t", "../ARC.IXO"}, "Testing F001.TXT"}};

// Every signal that would end the process ends the run as SIGTERM does: Add's archive is
// cut back to its complete entries, no work file stays, the terminal is as it was, and the
// process ends by that signal. Ctrl-Break (SIGINT) ends with 255.
TEST_F(SignalMidRunTest, EveryEndingSignalLeavesNoWorkFileACleanArchiveAndTheTerminalAsItWas) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX signals and pseudo-terminals have no Windows form";
#else
  // SIGQUIT and SIGXCPU would dump core into the tree.
  const rlimit no_core{0, 0};
  ASSERT_EQ(setrlimit(RLIMIT_CORE, &no_core), 0);
  const int signals[] = {SIGTERM, SIGHUP,    SIGINT,  SIGQUIT, SIGUSR1, SIGUSR2,
                         SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGIO,   SIGRTMIN};
  for (const Command& command : COMMANDS) {
    for (const bool one_cpu : {true, false}) {
      for (const int signal_number : signals) {
        const std::string label =
            command.args[0] + (one_cpu ? " one CPU" : " all CPUs") + " signal " + std::to_string(signal_number);
        const fs::path dir = root_ / command.dir;
        RunSetup setup = test::typing("");
        setup.one_cpu = one_cpu;
        setup.small_output_pipe = true;
        IxoProcess run(dir, command.args, setup);
        ASSERT_TRUE(run.read_until(command.second_line)) << label << run.output();
        // On one CPU the first file went through the work files, which stay until the end.
        if (one_cpu && command.args[0] != "t") {
          EXPECT_FALSE(work_files_in(dir).empty()) << label;
        }
        kill(run.pid(), signal_number);
        const RunResult ended = run.wait();
        if (signal_number == SIGINT) {
          EXPECT_EQ(ended.status, 255) << label;
          EXPECT_TRUE(ended.output.ends_with("^C\r\n")) << label;
        } else {
          ASSERT_TRUE(WIFSIGNALED(ended.wait_status)) << label << " status " << ended.status;
          EXPECT_EQ(WTERMSIG(ended.wait_status), signal_number) << label;
        }
        EXPECT_EQ(work_files_in(dir), std::vector<std::string>{}) << label;
        if (command.args[0] == "a") {
          // The archive keeps its complete entries only: it tests clean.
          const RunResult tested = test::run_ixo(root_.path(), {"t", "new.ixo"});
          EXPECT_EQ(tested.status, 0) << label << tested.output;
          EXPECT_NE(tested.output.find("Testing F000.TXT"), std::string::npos) << label;
        }
        // The terminal that Add switched to reading single keys is back in its own mode.
        termios settings;
        ASSERT_EQ(tcgetattr(run.terminal(), &settings), 0) << label;
        EXPECT_EQ(settings.c_lflag & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO)) << label;
      }
    }
  }
#endif
}

// A reader of the console that goes away (`ixo a arc | head -1`) does not end the run by
// SIGPIPE: the run goes on without its console and ends with 101, Add's archive complete,
// and no work file left.
TEST_F(SignalMidRunTest, AReaderThatGoesAwayEndsTheRunWith101AfterItsWork) {
  for (const Command& command : COMMANDS) {
    for (const bool one_cpu : {true, false}) {
      const std::string label = command.args[0] + (one_cpu ? " one CPU" : " all CPUs");
      const fs::path dir = root_ / command.dir;
      RunSetup setup;
      setup.one_cpu = one_cpu;
      setup.small_output_pipe = true;
      IxoProcess run(dir, command.args, setup);
      ASSERT_TRUE(run.read_until(command.second_line)) << label << run.output();
      run.close_output();
      const RunResult ended = run.wait();
#ifndef _WIN32
      EXPECT_FALSE(WIFSIGNALED(ended.wait_status)) << label << " signal " << WTERMSIG(ended.wait_status);
#endif
      EXPECT_EQ(ended.status, 101) << label;
      EXPECT_EQ(work_files_in(dir), std::vector<std::string>{}) << label;
      if (command.args[0] == "a") {
        const RunResult tested = test::run_ixo(root_.path(), {"t", "new.ixo"});
        EXPECT_EQ(tested.status, 0) << label << tested.output;
        EXPECT_NE(tested.output.find("Testing F199.TXT"), std::string::npos) << label;
      }
    }
  }
}

// A write beyond the file-size limit fails (the limit's signal is ignored) and stops the
// run with runtime error 101; the work files go.
TEST(RunEndCli, FileSizeLimitStopsWithWriteErrorAndLeavesNoWorkFile) {
#ifdef _WIN32
  GTEST_SKIP() << "a file-size limit (ulimit -f) has no Windows form";
#else
  TempDir root;
  write_file(root / "tree" / "small.txt", text_of(2000, 1));
  write_file(root / "tree" / "large.txt", text_of(60000, 2));
  fs::create_directory(root / "out");
  ASSERT_EQ(test::run_ixo(root / "tree", {"a", "../arc.ixo"}).status, 0);
  struct Case {
    const char* dir;
    std::vector<std::string> args;
  };
  const Case cases[] = {{"tree", {"a", "../new.ixo"}}, {"out", {"x", "../ARC.IXO"}}};
  for (const Case& c : cases) {
    for (const bool one_cpu : {true, false}) {
      const std::string label = c.args[0] + (one_cpu ? " one CPU" : " all CPUs");
      RunSetup setup;
      setup.one_cpu = one_cpu;
      setup.file_size_limit = 20000;
      const RunResult result = test::run_ixo(root / c.dir, c.args, setup);
      EXPECT_EQ(result.status, 101) << label << result.output;
      EXPECT_NE(result.output.find("Runtime error 101 at write "), std::string::npos) << label << result.output;
      EXPECT_EQ(work_files_in(root / c.dir), std::vector<std::string>{}) << label;
    }
  }
#endif
}

// A soft CPU-time limit (SIGXCPU) reached while Add compresses a large file ends the run as
// SIGTERM does: the archive holds the complete entries, no work file stays. (Where the soft
// limit equals the hard one, `ulimit -t`, the kernel sends SIGKILL at once, which no program
// can act on; the provisional record still keeps the unfinished entry from every reader.)
TEST(RunEndCli, CpuTimeLimitEndsAddWithItsCompleteEntriesAndNoWorkFile) {
#ifdef _WIN32
  GTEST_SKIP() << "a CPU-time limit (ulimit -t) and its signal have no Windows form";
#else
  TempDir root;
  write_file(root / "tree" / "a_small.txt", text_of(4000, 4));
  write_file(root / "tree" / "b_large.dat", test::random_bytes(std::size_t{96} << 20, 5));
  for (const bool one_cpu : {true, false}) {
    const std::string label = one_cpu ? "one CPU" : "all CPUs";
    RunSetup setup;
    setup.one_cpu = one_cpu;
    setup.shell_prefix = "ulimit -c 0; ulimit -S -t 1; exec";
    const RunResult ended = test::run_ixo(root / "tree", {"a", "../new.ixo"}, setup);
    ASSERT_TRUE(WIFSIGNALED(ended.wait_status)) << label << " status " << ended.status << ended.output;
    EXPECT_EQ(WTERMSIG(ended.wait_status), SIGXCPU) << label;
    EXPECT_EQ(work_files_in(root / "tree"), std::vector<std::string>{}) << label;
    const RunResult tested = test::run_ixo(root.path(), {"t", "new.ixo"});
    EXPECT_EQ(tested.status, 0) << label << tested.output;
    EXPECT_NE(tested.output.find("Testing A_SMALL.TXT"), std::string::npos) << label << tested.output;
  }
#endif
}

// A run whose console output is lost does not end with 0; a run that stops for another
// reason keeps its own status.
TEST(RunEndCli, ConsoleThatCannotBeWrittenEndsWith101) {
#ifdef _WIN32
  GTEST_SKIP() << "a full device (/dev/full) has no Windows form";
#else
  TempDir root;
  write_file(root / "tree" / "f.txt", text_of(5000, 3));
  fs::create_directory(root / "out");
  ASSERT_EQ(test::run_ixo(root / "tree", {"a", "../arc.ixo"}).status, 0);
  struct Case {
    const char* dir;
    std::vector<std::string> args;
    int status;  // with a working console
  };
  const Case cases[] = {
      {"tree", {"l", "../ARC.IXO"}, 0}, {"tree", {"t", "../ARC.IXO"}, 0}, {"out", {"x", "../ARC.IXO"}, 0},
      {"tree", {"a", "../new.ixo"}, 0}, {"tree", {}, 0},                  {"tree", {"l", "missing"}, 2},
  };
  for (const Case& c : cases) {
    const std::string label = c.args.empty() ? "(none)" : c.args[0] + " " + c.args[1];
    const RunResult shown = test::run_ixo(root / c.dir, c.args);
    EXPECT_EQ(shown.status, c.status) << label;
    const RunResult lost = test::run_ixo(root / c.dir, c.args, "", "exec > /dev/full;");
    EXPECT_EQ(lost.status, c.status == 0 ? 101 : c.status) << label;
  }
#endif
}

}  // namespace
}  // namespace ixo
