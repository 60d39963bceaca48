// Fault injection on the real binary: a full disk, an unwritable work directory, sources that vanish or cannot be read.
//
// Every case checks the same promises: the exit status is not 0, the output names what
// failed, the entries completed before the fault are intact (the archive cut after them
// lists, tests "..OK" and extracts to the original bytes), and nothing outside the
// directory the command works in changes. A full disk is a file-size limit with SIGXFSZ
// ignored, so writes come back short. When the tests run as root, the child gives up the
// capabilities that let root ignore file modes, so that modes 000 and 0555 take effect.
#include <gtest/gtest.h>

#ifdef _WIN32
// Every fault here is made while the run is paused (SIGSTOP, SIGCONT) or needs file modes,
// file-size limits or FIFOs; Windows has none of them.
TEST(FaultCli, FaultsMadeWhileTheRunIsPaused) {
  GTEST_SKIP() << "pausing a run (SIGSTOP), file modes, file-size limits and FIFOs have no Windows form";
}
#else
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <linux/capability.h>

#include "common/archive_reader.h"
#include "common/cli_runner.h"
#include "common/test_inputs.h"
#include "support/upper_copy.h"

namespace ixo {
namespace {

namespace fs = std::filesystem;
using test::parse_archive;
using test::read_file;
using test::RunResult;
using test::TempDir;
using test::write_file;

// How a child run is set up.
struct RunSettings {
  std::string shell_prefix;          // run by /bin/sh before exec ("ulimit -f 400; trap '' XFSZ;")
  bool one_cpu = false;              // pinned to one processor, so every command works on one thread
  bool enforce_permissions = false;  // root gives up overriding file modes
};

// One run of the binary, started at construction; output goes to files read at any time.
class Child {
 public:
  Child(const fs::path& cwd, const std::vector<std::string>& args, const RunSettings& settings) {
    std::vector<std::string> words;
    if (settings.shell_prefix.empty()) {
      words.push_back(IXO_BINARY);
    } else {
      words = {"/bin/sh", "-c", settings.shell_prefix + " exec \"$0\" \"$@\"", IXO_BINARY};
    }
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const std::string out_path = (io_ / "stdout").string();
    const std::string err_path = (io_ / "stderr").string();
    cpu_set_t one;
    CPU_ZERO(&one);
    cpu_set_t current;
    if (sched_getaffinity(0, sizeof current, &current) == 0) {
      for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &current)) {
          CPU_SET(cpu, &one);
          break;
        }
      }
    }
    // Only async-signal-safe calls between fork and exec.
    pid_ = fork();
    if (pid_ == 0) {
      if (settings.one_cpu && sched_setaffinity(0, sizeof one, &one) != 0) _exit(125);
      if (settings.enforce_permissions && geteuid() == 0) {
        if (prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0) != 0) _exit(124);
        if (prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0) != 0) _exit(124);
      }
      if (chdir(cwd.c_str()) != 0) _exit(126);
      const int in = open("/dev/null", O_RDONLY);
      const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(in, 0);
      dup2(out, 1);
      dup2(err, 2);
      execv(argv[0], argv.data());
      _exit(127);
    }
  }
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  std::string output() const { return read_file(io_ / "stdout"); }
  void pause() const { kill(pid_, SIGSTOP); }
  void signal(int number) const { kill(pid_, number); }
  // Waits until the output holds `text`; false when the run ends or a minute passes first.
  bool wait_for_output(const std::string& text) const {
    return wait_until([&] { return output().find(text) != std::string::npos; });
  }
  // Waits until `done()`; false when the run ends or a minute passes first.
  bool wait_until(const std::function<bool()>& done) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
      siginfo_t ended = {};
      if (waitid(P_PID, static_cast<id_t>(pid_), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 && ended.si_pid != 0) return false;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  void resume() const { kill(pid_, SIGCONT); }
  // Where the run reads `file`: the offset of a descriptor it holds open on it, -1 when none.
  int64_t read_offset(const fs::path& file) const {
    const std::string proc = "/proc/" + std::to_string(pid_);
    std::error_code error;
    const fs::path target = fs::canonical(file, error);
    for (auto it = fs::directory_iterator(proc + "/fd", error); !error && it != fs::directory_iterator();
         it.increment(error)) {
      std::error_code link_error;
      if (fs::read_symlink(it->path(), link_error) != target) continue;
      std::ifstream info(proc + "/fdinfo/" + it->path().filename().string());
      std::string key;
      int64_t offset = -1;
      if (info >> key >> offset && key == "pos:") return offset;
    }
    return -1;
  }

  // Waits for the end, at most `limit`; a run that does not end is killed (status -1).
  RunResult finish(std::chrono::seconds limit = std::chrono::seconds(120)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int wait_status = 0;
    RunResult result;
    for (;;) {
      const pid_t done = waitpid(pid_, &wait_status, WNOHANG);
      if (done == pid_) {
        result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
        break;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        result.status = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    pid_ = -1;
    result.output = output();
    result.errors = read_file(io_ / "stderr");
    return result;
  }

 private:
  TempDir io_;    // standard output and error of the run
  pid_t pid_ = -1;  // the child, -1 once reaped
};

RunResult run(const fs::path& cwd, const std::vector<std::string>& args, const RunSettings& settings = {}) {
  return Child(cwd, args, settings).finish();
}

// True when file modes bind a child that gives up overriding them: a file of mode 0200
// (writable, so not read-only for the program) cannot then be opened (5); otherwise it
// opens and is found not to be an archive (1).
bool permissions_bind() {
  TempDir dir;
  write_file(dir / "probe.dat", "x");
  chmod((dir / "probe.dat").c_str(), 0200);
  RunSettings settings;
  settings.enforce_permissions = true;
  return run(dir.path(), {"l", "probe.dat"}, settings).status == 5;
}

// The runs' texts; the faults are placed by the operations these take.
std::string text_of(std::size_t size, uint32_t seed) {
  static constexpr std::string_view words[] = {"the ", "archive ", "holds ", "every ", "file ", "that ", "was ",
                                               "named, ", "with ", "its ", "date ", "and ", "size.\r\n"};
  return test::random_words(size, seed, words);
}

std::string ramp_of(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + i / 500);
  return bytes;
}

std::size_t count_of(const std::string& text, const std::string& piece) {
  std::size_t count = 0;
  for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) ++count;
  return count;
}

// Every file and directory below `dir` except the subtree `skip`: type, mode, time, size
// and a hash of the bytes.
std::map<std::string, std::string> snapshot(const fs::path& dir, const fs::path& skip) {
  std::map<std::string, std::string> state;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    if (it->path() == skip) {
      it.disable_recursion_pending();
      continue;
    }
    struct stat info;
    lstat(it->path().c_str(), &info);
    char mode[16];
    std::snprintf(mode, sizeof mode, "mode %o", static_cast<unsigned>(info.st_mode));
    std::string value = std::string(mode) + " time " + std::to_string(info.st_mtim.tv_sec) + "." +
                        std::to_string(info.st_mtim.tv_nsec);
    if (S_ISREG(info.st_mode)) {
      value += " size " + std::to_string(info.st_size) + " hash " +
               std::to_string(std::hash<std::string>{}(read_file(it->path())));
    }
    state[fs::relative(it->path(), dir).string()] = value;
  }
  return state;
}

// A scratch tree: `work` is where the command runs; everything else in `root` (a sibling
// directory with a file and a file beside it) must stay as it was.
class FaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(work());
    write_file(root_ / "outside" / "keep.txt", "a file beside the working directory");
    write_file(root_ / "near.dat", test::random_bytes(100, 1));
  }
  const fs::path& root() const { return root_.path(); }
  fs::path work() const { return root_ / "work"; }

  // Writes the named sources into the working directory, remembering them for checks.
  void add_sources(const std::vector<std::pair<std::string, std::string>>& files) {
    for (const auto& [name, bytes] : files) {
      write_file(work() / name, bytes);
      sources_[upper_copy(name)] = bytes;
    }
  }

  // Builds ARC.IXO from the sources with an ordinary run.
  void make_archive() {
    const RunResult made = run(work(), {"a", "arc"});
    ASSERT_EQ(made.status, 0) << made.output;
  }

  // The archive image cut after its first `count` entries must list them, test "..OK"
  // for each and extract to the sources' bytes.
  void expect_first_entries_intact(const fs::path& archive, std::size_t count) {
    const std::string bytes = read_file(archive);
    const auto entries = parse_archive(bytes);
    ASSERT_GE(entries.size(), count) << "the archive lost complete entries";
    std::size_t end = HEADER_SIZE;
    if (count > 0) {
      const auto& last = entries[count - 1];
      end = last.offset + 1 + last.path.size() + RECORD_SIZE + last.side.size() + last.payload.size();
    }
    // A stop cuts the archive back to its last complete entry.
    EXPECT_EQ(bytes.size(), end) << "the archive keeps an unfinished entry";
    TempDir check;
    write_file(check / "CUT.IXO", bytes.substr(0, end));
    const RunResult listed = run(check.path(), {"l", "cut"});
    EXPECT_EQ(listed.status, 0) << listed.output;
    const RunResult tested = run(check.path(), {"t", "cut"});
    EXPECT_EQ(tested.status, 0) << tested.output;
    EXPECT_EQ(count_of(tested.output, "..OK\r\n"), count) << tested.output;
    EXPECT_EQ(count_of(tested.output, "CRC failed"), 0u) << tested.output;
    fs::create_directory(check / "x");
    const RunResult extracted = run(check / "x", {"x", "../CUT.IXO"});
    EXPECT_EQ(extracted.status, 0) << extracted.output;
    for (std::size_t i = 0; i < count; ++i) {
      std::string name = entries[i].record.file_name();
      if (!name.empty() && name.back() == '.') name.pop_back();  // "README." is the file README
      ASSERT_TRUE(sources_.count(name)) << name;
      EXPECT_EQ(read_file(check / "x" / name), sources_[name]) << name;
    }
  }

  // Files and directories of `root` outside `allowed`, as they are now.
  std::map<std::string, std::string> outside_of(const fs::path& allowed) const { return snapshot(root(), allowed); }

  // Expects the tree outside `allowed` to be as `before`; names every path that changed.
  void expect_unchanged_outside(const fs::path& allowed, const std::map<std::string, std::string>& before) const {
    const auto after = outside_of(allowed);
    for (const auto& [path, state] : before) {
      const auto now = after.find(path);
      if (now == after.end()) {
        ADD_FAILURE() << path << " was removed";
      } else if (now->second != state) {
        ADD_FAILURE() << path << " changed: " << state << " -> " << now->second;
      }
    }
    for (const auto& [path, state] : after) {
      if (!before.count(path)) ADD_FAILURE() << path << " was created";
    }
  }

  TempDir root_;                               // the whole scratch tree
  std::map<std::string, std::string> sources_;  // DOS name -> bytes of each source written
};

// The output's completed Add lines: each ends with its ratio and "%".
std::size_t completed_add_lines(const std::string& output) { return count_of(output, "%\r\n"); }

class AddFaultTest : public FaultTest, public ::testing::WithParamInterface<bool> {
 protected:
  RunSettings settings() const {
    RunSettings s;
    s.one_cpu = GetParam();
    return s;
  }
  // Waits until the text filter of the source `name`, the run's only file that takes a
  // filter, has read some of it: it has opened the source once the filtered work file
  // appears (one CPU) or " (txt) " is shown (all CPUs, where the filter reads beside the
  // compression and no figure comes before its end).
  bool wait_for_text_filter(const Child& child, const std::string& name) const {
    return child.wait_until([&] {
      const bool opened = GetParam() ? fs::exists(work() / "$$temp~~.dat")
                                     : child.output().find(" (txt) ") != std::string::npos;
      return opened && child.read_offset(work() / name) > 0;
    });
  }
};

// Two small files fit; the third (300 000 bytes that do not compress) meets the limit.
TEST_P(AddFaultTest, FullDiskStopsWithAWriteErrorAndKeepsTheEntriesBefore) {
  add_sources({{"a.txt", text_of(20000, 1)}, {"b.dat", ramp_of(30000)}, {"c.bin", test::random_bytes(300000, 2)},
               {"d.txt", text_of(1000, 3)}});
  const auto before = outside_of(work());
  RunSettings s = settings();
  s.shell_prefix = "ulimit -f 400; trap '' XFSZ;";  // 204 800 bytes
  const RunResult result = run(work(), {"a", "arc"}, s);
  EXPECT_EQ(result.status, 101) << result.output;
  EXPECT_NE(result.output.find("Runtime error 101 at write $$temp~~.dat."), std::string::npos) << result.output;
  EXPECT_TRUE(result.errors.empty()) << result.errors;
  EXPECT_EQ(completed_add_lines(result.output), 2u) << result.output;
  expect_first_entries_intact(work() / "ARC.IXO", 2);
  expect_unchanged_outside(work(), before);
}

// The working directory is read-only; the archive goes to a writable directory beside it.
// The empty first file needs no work file; the text after it does.
TEST_P(AddFaultTest, UnwritableWorkDirectoryStopsAtTheFirstWorkFile) {
  if (!permissions_bind()) GTEST_SKIP() << "file modes do not bind this process's children";
  add_sources({{"a", ""}, {"b.txt", text_of(5000, 4)}, {"c.txt", text_of(3000, 5)}});
  fs::create_directory(root() / "out");
  const auto before = outside_of(root() / "out");
  chmod(work().c_str(), 0555);
  RunSettings s = settings();
  s.enforce_permissions = true;
  const RunResult result = run(work(), {"a", "../out/ARC.IXO"}, s);
  chmod(work().c_str(), 0755);
  // Files are never prepared ahead where the work files cannot be created, so one CPU
  // and all stop alike.
  EXPECT_EQ(result.status, 5) << result.output;
  EXPECT_NE(result.output.find("Runtime error 005 at create $$temp~~.dat."), std::string::npos) << result.output;
  EXPECT_EQ(completed_add_lines(result.output), 1u) << result.output;
  expect_first_entries_intact(root() / "out" / "ARC.IXO", 1);
  EXPECT_TRUE(result.errors.empty()) << result.errors;
  expect_unchanged_outside(root() / "out", before);
}

// Twenty files; the thirteenth cannot be read.
TEST_P(AddFaultTest, UnreadableSourceStopsNamingItAndKeepsTheEntriesBefore) {
  if (!permissions_bind()) GTEST_SKIP() << "file modes do not bind this process's children";
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 0; i < 20; ++i) {
    files.push_back({"f" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".txt", text_of(2000 + 97 * i, 10 + i)});
  }
  add_sources(files);
  chmod((work() / "f12.txt").c_str(), 0);
  const auto before = outside_of(work());
  RunSettings s = settings();
  s.enforce_permissions = true;
  const RunResult result = run(work(), {"a", "arc"}, s);
  EXPECT_NE(result.status, 0) << result.output;
  EXPECT_NE(result.output.find("Runtime error"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("F12.TXT."), std::string::npos) << result.output;
  EXPECT_TRUE(result.errors.empty()) << result.errors;
  EXPECT_EQ(completed_add_lines(result.output), 12u) << result.output;
  expect_first_entries_intact(work() / "ARC.IXO", 12);
  for (int i = 0; i < 20; ++i) {
    if (i == 12) continue;
    EXPECT_EQ(read_file(work() / files[i].first), files[i].second) << files[i].first;
  }
  expect_unchanged_outside(work(), before);
}

// Add never changes a source's mode, also when it stops (here at a full disk).
TEST_P(AddFaultTest, StopKeepsTheModeOfAReadOnlySourceElsewhere) {
  write_file(root() / "outside" / "ro.bin", test::random_bytes(300000, 7));
  chmod((root() / "outside" / "ro.bin").c_str(), 0444);
  const auto before = outside_of(work());
  RunSettings s = settings();
  s.shell_prefix = "ulimit -f 400; trap '' XFSZ;";
  const RunResult result = run(work(), {"a", "arc", "../outside/ro.bin"}, s);
  EXPECT_EQ(result.status, 101) << result.output;
  expect_unchanged_outside(work(), before);
}

// Three large files come first, so that on every CPU count the last one is read only
// after Add has started on the first: there the run is stopped and the last file cut to
// half. Its entry holds what was read and restores to it; Add ends with 136.
TEST_P(AddFaultTest, FileCutWhileAddRunsGetsAnEntryOfWhatWasRead) {
  const std::string last = text_of(300000, 33);
  add_sources({{"a.txt", text_of(12 << 20, 30)}, {"b.txt", text_of(12 << 20, 31)}, {"c.txt", text_of(12 << 20, 32)},
               {"z.txt", last}});
  Child child(work(), {"a", "arc"}, settings());
  ASSERT_TRUE(child.wait_for_output("Compressing A.TXT"));
  child.pause();
  ASSERT_EQ(child.output().find("Compressing Z.TXT"), std::string::npos) << "the last file went by too fast";
  fs::resize_file(work() / "z.txt", last.size() / 2);
  child.resume();
  const RunResult added = child.finish();
  EXPECT_EQ(added.status, 136) << added.output;
  EXPECT_NE(added.output.find("%\r\nZ.TXT changed while it was read\r\n"), std::string::npos) << added.output;
  EXPECT_TRUE(added.output.ends_with("Error #136:\r\nFile changed while it was read\r\n")) << added.output;
  const auto entries = parse_archive(read_file(work() / "ARC.IXO"));
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[3].record.orig_size, static_cast<int32_t>(last.size() / 2));
  const RunResult tested = run(work(), {"t", "arc"}, settings());
  EXPECT_EQ(tested.status, 0) << tested.output;
  EXPECT_EQ(count_of(tested.output, "..OK\r\n"), 4u) << tested.output;
  fs::create_directory(root() / "x");
  fs::rename(work() / "ARC.IXO", root() / "x" / "ARC.IXO");
  EXPECT_EQ(run(root() / "x", {"x", "arc"}, settings()).status, 0);
  EXPECT_EQ(read_file(root() / "x" / "Z.TXT"), last.substr(0, last.size() / 2));
}

// A file changed while it was read outweighs a file skipped at collection (too large, a
// sparse file): both lines are shown, and Add ends with 136, not 138.
TEST_P(AddFaultTest, FileChangedOutweighsFileSkipped) {
  const std::string last = text_of(300000, 34);
  add_sources({{"a.txt", text_of(12 << 20, 35)}, {"b.txt", text_of(12 << 20, 36)}, {"c.txt", text_of(12 << 20, 37)},
               {"z.txt", last}});
  write_file(work() / "huge.bin", "");
  fs::resize_file(work() / "huge.bin", uint64_t{1} << 31);
  Child child(work(), {"a", "arc"}, settings());
  ASSERT_TRUE(child.wait_for_output("Compressing A.TXT"));
  child.pause();
  ASSERT_EQ(child.output().find("Compressing Z.TXT"), std::string::npos) << "the last file went by too fast";
  fs::resize_file(work() / "z.txt", last.size() / 2);
  child.resume();
  const RunResult added = child.finish();
  EXPECT_EQ(added.status, 136) << added.output;
  EXPECT_NE(added.output.find("C.TXT\rSkipping HUGE.BIN: too large for the archive\r\nZ.TXT\r"), std::string::npos)
      << added.output;
  EXPECT_NE(added.output.find("%\r\nZ.TXT changed while it was read\r\n"), std::string::npos) << added.output;
  EXPECT_TRUE(added.output.ends_with("Error #136:\r\nFile changed while it was read\r\n")) << added.output;
  EXPECT_EQ(parse_archive(read_file(work() / "ARC.IXO")).size(), 4u);
  const RunResult tested = run(work(), {"t", "arc"}, settings());
  EXPECT_EQ(tested.status, 0) << tested.output;
  EXPECT_EQ(count_of(tested.output, "..OK\r\n"), 4u) << tested.output;
}

// On more than one CPU a large file is read on a thread of its own alongside its
// compression, through the delta filter or (with /MM) as it is: the file cut to half
// once a tenth is compressed (the reads can be at most the pipe and the search's segments
// ahead) gets an entry of the half that was read, and Add ends with 136.
TEST_F(FaultTest, FileCutWhileItIsReadAlongsideItsCompressionGetsAnEntryOfWhatWasRead) {
  cpu_set_t cpus;
  if (sched_getaffinity(0, sizeof cpus, &cpus) != 0 || CPU_COUNT(&cpus) < 2) GTEST_SKIP() << "one CPU";
  const std::string bytes = ramp_of(48 << 20);
  const struct {
    std::vector<std::string> parameters;
    bool delta;
  } cases[] = {{{"a", "arc"}, true}, {{"a", "/mm", "arc"}, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.delta ? "delta" : "direct");
    fs::remove(work() / "ARC.IXO");
    fs::remove_all(root() / "x");
    add_sources({{"big.bin", bytes}});
    Child child(work(), c.parameters, RunSettings{});
    ASSERT_TRUE(child.wait_for_output(" 10\b"));
    child.pause();
    fs::resize_file(work() / "big.bin", bytes.size() / 2);
    child.resume();
    const RunResult added = child.finish();
    EXPECT_EQ(added.status, 136) << added.output;
    EXPECT_NE(added.output.find("%\r\nBIG.BIN changed while it was read\r\n"), std::string::npos) << added.output;
    const auto entries = parse_archive(read_file(work() / "ARC.IXO"));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].record.orig_size, static_cast<int32_t>(bytes.size() / 2));
    EXPECT_EQ(entries[0].record.side_length > 0, c.delta);
    fs::create_directory(root() / "x");
    fs::rename(work() / "ARC.IXO", root() / "x" / "ARC.IXO");
    EXPECT_EQ(run(root() / "x", {"x", "arc"}).status, 0);
    EXPECT_TRUE(read_file(root() / "x" / "BIG.BIN") == bytes.substr(0, bytes.size() / 2));
  }
}

// A text file changed while its text filter reads it (on all CPUs beside the parallel
// search, its figures held): cut to three quarters, its entry holds what was read; given
// a byte that is not text beyond what was read, it is compressed as it is now, without
// the text filter. Either way Add ends with 136 and the entry tests clean, as on one CPU.
TEST_P(AddFaultTest, TextFileChangedWhileItsFilterReadsItGetsAnEntryThatTestsClean) {
  const std::string text = text_of(16 << 20, 50);
  for (const bool cut : {true, false}) {
    SCOPED_TRACE(cut ? "cut" : "made not text");
    add_sources({{"big.txt", text}});
    fs::remove(work() / "ARC.IXO");
    Child child(work(), {"a", "arc"}, settings());
    ASSERT_TRUE(wait_for_text_filter(child, "big.txt"));
    child.pause();
    const int64_t read = child.read_offset(work() / "big.txt");
    ASSERT_LT(read, static_cast<int64_t>(text.size() * 3 / 4)) << "the filter went by too fast";
    std::string now = text;
    if (cut) {
      now.resize(text.size() * 3 / 4);
      fs::resize_file(work() / "big.txt", now.size());
    } else {
      now[now.size() - 1000] = '\xE9';
      std::fstream file(work() / "big.txt", std::ios::in | std::ios::out | std::ios::binary);
      file.seekp(static_cast<std::streamoff>(now.size() - 1000));
      file.put('\xE9');
    }
    child.resume();
    const RunResult added = child.finish();
    EXPECT_EQ(added.status, 136) << added.output;
    EXPECT_NE(added.output.find("%\r\nBIG.TXT changed while it was read\r\n"), std::string::npos) << added.output;
    const auto entries = parse_archive(read_file(work() / "ARC.IXO"));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].record.orig_size, static_cast<int32_t>(now.size()));
    EXPECT_EQ(entries[0].record.method, cut ? METHOD_TEXT : METHOD_DATA);
    const RunResult tested = run(work(), {"t", "arc"}, settings());
    EXPECT_EQ(tested.status, 0) << tested.output;
    EXPECT_EQ(count_of(tested.output, "..OK\r\n"), 1u) << tested.output;
    TempDir out;
    fs::rename(work() / "ARC.IXO", out / "ARC.IXO");
    EXPECT_EQ(run(out.path(), {"x", "arc"}, settings()).status, 0);
    EXPECT_TRUE(read_file(out / "BIG.TXT") == now);
  }
}

// Ctrl-Break while a large text file is filtered (on all CPUs beside the parallel search,
// raised from the compressor's progress hook while its figures are held): the threads are
// joined, the archive keeps the entry before it and no work file is left.
TEST_P(AddFaultTest, BreakWhileATextFileIsFilteredKeepsTheEntriesBefore) {
  // With /MM the file before it takes no filter.
  add_sources({{"0.bin", test::random_bytes(5000, 60)}, {"big.txt", text_of(16 << 20, 61)}});
  Child child(work(), {"a", "/mm", "arc"}, settings());
  ASSERT_TRUE(wait_for_text_filter(child, "big.txt"));
  child.signal(SIGINT);
  const RunResult result = child.finish(std::chrono::seconds(20));
  EXPECT_EQ(result.status, 255) << result.output;
  EXPECT_TRUE(result.output.ends_with("^C\r\n")) << result.output;
  expect_first_entries_intact(work() / "ARC.IXO", 1);
  for (const char* name : {"$$temp~~.dat", "~~temp$$.dat", "~~temp$$.out"}) {
    EXPECT_FALSE(fs::exists(work() / name)) << name;
  }
}

// Ctrl-Break while Add works on a large file: the archive keeps the entries before it.
TEST_P(AddFaultTest, BreakLeavesTheCompleteEntriesOnly) {
  add_sources({{"0.txt", text_of(5000, 40)}, {"a.txt", text_of(24 << 20, 41)}, {"b.txt", text_of(4000, 42)}});
  Child child(work(), {"a", "arc"}, settings());
  ASSERT_TRUE(child.wait_for_output("Compressing A.TXT"));
  child.signal(SIGINT);
  const RunResult result = child.finish();
  EXPECT_EQ(result.status, 255) << result.output;
  expect_first_entries_intact(work() / "ARC.IXO", 1);
}

INSTANTIATE_TEST_SUITE_P(Workers, AddFaultTest, ::testing::Values(false, true),
                         [](const auto& instance) { return instance.param ? "OneCpu" : "AllCpus"; });

// What happens to the last source while Add works on the large first one.
enum class Vanish { deleted, unreadable };

class VanishingSourceTest : public FaultTest, public ::testing::WithParamInterface<Vanish> {};

// Pinned to one processor, Add reads each file only when it comes to it: the run is
// stopped while it works on a large first file, the last file goes, and it runs on.
TEST_P(VanishingSourceTest, SourceThatGoesAfterCollectionStopsNamingIt) {
  const bool unreadable = GetParam() == Vanish::unreadable;
  if (unreadable && !permissions_bind()) GTEST_SKIP() << "file modes do not bind this process's children";
  RunSettings s;
  s.one_cpu = true;
  s.enforce_permissions = unreadable;
  for (std::size_t big = std::size_t{3} << 20; big <= std::size_t{48} << 20; big *= 2) {
    sources_.clear();
    add_sources({{"a.txt", text_of(big, 20)}, {"b.txt", text_of(3000, 21)}, {"c.dat", ramp_of(7000)},
                 {"z.txt", text_of(4000, 22)}});
    const auto before = outside_of(work());
    Child child(work(), {"a", "arc"}, s);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (child.output().find("Compressing A.TXT") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    child.pause();
    if (child.output().find("Compressing Z.TXT") != std::string::npos) {
      child.resume();
      child.finish();
      fs::remove(work() / "ARC.IXO");
      continue;  // the large file went by too fast: try a larger one
    }
    if (unreadable) {
      chmod((work() / "z.txt").c_str(), 0);
    } else {
      fs::remove(work() / "z.txt");
    }
    child.resume();
    const RunResult result = child.finish();
    EXPECT_NE(result.status, 0) << result.output;
    EXPECT_NE(result.output.find("Runtime error"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("Z.TXT."), std::string::npos) << result.output;
    EXPECT_TRUE(result.errors.empty()) << result.errors;
    EXPECT_EQ(completed_add_lines(result.output), 3u) << result.output;
    expect_first_entries_intact(work() / "ARC.IXO", 3);
    expect_unchanged_outside(work(), before);
    return;
  }
  GTEST_SKIP() << "Add finished its large first file before it could be stopped";
}

INSTANTIATE_TEST_SUITE_P(Ways, VanishingSourceTest, ::testing::Values(Vanish::deleted, Vanish::unreadable),
                         [](const auto& instance) { return instance.param == Vanish::deleted ? "Deleted" : "Unreadable"; });

// Appends to a file from a process of its own, 64 KiB a millisecond, until it is
// destroyed or has added 256 MiB.
class Appender {
 public:
  explicit Appender(const fs::path& file) {
    const std::string path = file.string();
    const std::string block(65536, 'x');
    // Only async-signal-safe calls after fork.
    pid_ = fork();
    if (pid_ == 0) {
      const int fd = open(path.c_str(), O_WRONLY | O_APPEND);
      const timespec pause{0, 1000000};
      for (int i = 0; fd >= 0 && i < 4096; ++i) {
        if (write(fd, block.data(), block.size()) < 0) break;
        nanosleep(&pause, nullptr);
      }
      _exit(0);
    }
  }
  ~Appender() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Appender(const Appender&) = delete;
  Appender& operator=(const Appender&) = delete;

 private:
  pid_t pid_ = -1;  // the writer
};

// A source changed after collection, while Add works on three large text files before it:
// on one CPU each file is read only when its turn comes; on all CPUs the first file,
// prepared ahead, holds the memory budget that the second waits for, and the files after
// them are read only once the second has started, after the first is written.
class ChangedSourceTest : public AddFaultTest {
 protected:
  void SetUp() override {
    AddFaultTest::SetUp();
    static const std::string big[] = {text_of(12 << 20, 30), text_of(12 << 20, 31), text_of(12 << 20, 32)};
    add_sources({{"a.txt", big[0]}, {"b.txt", big[1]}, {"c.txt", big[2]}});
  }

  // Runs `ixo a /r arc`, stops it once it shows the first file, runs `attack` (before
  // `shown`, the victim's name as its line shows it, appears) and lets it end within `limit`.
  std::optional<RunResult> add_attacked(const std::string& shown, const std::function<void()>& attack,
                                        std::chrono::seconds limit = std::chrono::seconds(300)) {
    Child child(work(), {"a", "/r", "arc"}, settings());
    if (!child.wait_for_output("Compressing A.TXT")) {
      ADD_FAILURE() << "Add did not start on its first file: " << child.output();
      return std::nullopt;
    }
    child.pause();
    if (child.output().find("Compressing " + shown) != std::string::npos) {
      ADD_FAILURE() << "the victim went by too fast";
      return std::nullopt;
    }
    attack();
    child.resume();
    return child.finish(limit);
  }
};

// A file grown after collection (appended to, made sparse past 2^31 - 1 bytes, or
// appended to without end while Add reads it) is read to its collected size: its entry
// holds exactly those bytes, the run says it changed and ends with 136. A large file is
// read on all CPUs by the streaming path, a small one ahead in memory.
TEST_P(ChangedSourceTest, FileGrownAfterCollectionGetsAnEntryOfItsCollectedSize) {
  enum class Growth { appended, sparse_past_limit, without_end };
  const struct {
    const char* name;
    std::string bytes;
    Growth growth;
  } cases[] = {
      {"z.dat", ramp_of(15 << 20), Growth::appended},
      {"z.txt", text_of(15 << 20, 34), Growth::appended},
      {"z.txt", text_of(300000, 35), Growth::appended},
      {"z.dat", ramp_of(15 << 20), Growth::sparse_past_limit},
      {"z.dat", ramp_of(15 << 20), Growth::without_end},
      {"z.txt", text_of(300000, 36), Growth::without_end},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " of " + std::to_string(c.bytes.size()) + " bytes, growth " +
                 std::to_string(static_cast<int>(c.growth)));
    fs::remove(work() / "ARC.IXO");
    fs::remove(work() / "z.dat");
    fs::remove(work() / "z.txt");
    add_sources({{c.name, c.bytes}});
    const fs::path victim = work() / c.name;
    const std::string shown = upper_copy(c.name);
    std::optional<Appender> appender;
    const auto added = add_attacked(shown, [&] {
      switch (c.growth) {
        case Growth::appended: {
          std::ofstream(victim, std::ios::app | std::ios::binary) << text_of(1 << 20, 37);
          break;
        }
        case Growth::sparse_past_limit:
          ASSERT_EQ(truncate(victim.c_str(), (off_t{1} << 31) + 4096), 0);
          break;
        case Growth::without_end: appender.emplace(victim); break;
      }
    });
    appender.reset();
    ASSERT_TRUE(added);
    EXPECT_EQ(added->status, 136) << added->output;
    EXPECT_NE(added->output.find("%\r\n" + shown + " changed while it was read\r\n"), std::string::npos)
        << added->output;
    const auto entries = parse_archive(read_file(work() / "ARC.IXO"));
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[3].record.orig_size, static_cast<int32_t>(c.bytes.size()));
    const RunResult tested = run(work(), {"t", "arc"}, settings());
    EXPECT_EQ(tested.status, 0) << tested.output;
    EXPECT_EQ(count_of(tested.output, "..OK\r\n"), 4u) << tested.output;
    TempDir out;
    fs::rename(work() / "ARC.IXO", out / "ARC.IXO");
    EXPECT_EQ(run(out.path(), {"x", "arc"}, settings()).status, 0);
    EXPECT_TRUE(read_file(out / shown) == c.bytes);
  }
}

// A source whose directory was swapped for a link to, or replaced by, a directory from
// outside holding a file of the same name, size and time, or that was itself swapped for
// a link to that file or for a FIFO, is not read: the run stops as for a file that
// cannot be opened, without blocking, and keeps only the entries before it.
TEST_P(ChangedSourceTest, SourceSwappedAfterCollectionIsNotRead) {
  enum class Swap { directory_for_link, directory_for_another, file_for_link, file_for_fifo };
  // A directory that is not the one collected ends as a missing one does (3), a file that
  // is no longer a regular file as one that cannot be opened (5).
  const struct {
    const char* victim;
    Swap swap;
    int status;
  } cases[] = {
      {"sub/z.txt", Swap::directory_for_link, 3},
      {"sub/z.txt", Swap::directory_for_another, 3},
      {"z.txt", Swap::file_for_link, 5},
      {"z.txt", Swap::file_for_fifo, 5},
  };
  const std::string inside = text_of(4000, 38);
  std::string outside_bytes = text_of(4000, 39);
  outside_bytes.resize(inside.size(), 'x');
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.victim) + ", swap " + std::to_string(static_cast<int>(c.swap)));
    fs::remove(work() / "ARC.IXO");
    fs::remove_all(work() / "sub");
    fs::remove(work() / "z.txt");
    fs::remove_all(root() / "moved");
    fs::remove_all(root() / "outside" / "sub");
    write_file(work() / c.victim, inside);
    const fs::path outside = root() / "outside" / "sub" / "z.txt";
    write_file(outside, outside_bytes);
    fs::last_write_time(outside, fs::last_write_time(work() / c.victim));
    const std::string shown = std::string(c.victim) == "z.txt" ? "Z.TXT" : "SUB\\Z.TXT";
    const auto added = add_attacked(shown, [&] {
      switch (c.swap) {
        case Swap::directory_for_link:
          fs::rename(work() / "sub", root() / "moved");
          fs::create_directory_symlink(root() / "outside" / "sub", work() / "sub");
          break;
        case Swap::directory_for_another:
          fs::rename(work() / "sub", root() / "moved");
          fs::rename(root() / "outside" / "sub", work() / "sub");
          break;
        case Swap::file_for_link:
          fs::rename(work() / "z.txt", root() / "moved");
          fs::create_symlink(outside, work() / "z.txt");
          break;
        case Swap::file_for_fifo:
          fs::remove(work() / "z.txt");
          ASSERT_EQ(mkfifo((work() / "z.txt").c_str(), 0644), 0);
          break;
      }
    });
    ASSERT_TRUE(added);
    EXPECT_EQ(added->status, c.status) << added->output;
    const std::string stop = "Runtime error 00" + std::to_string(c.status) + " at open .\\" + shown + ".\r\n";
    EXPECT_TRUE(added->output.ends_with(stop)) << added->output;
    EXPECT_EQ(completed_add_lines(added->output), 3u) << added->output;
    expect_first_entries_intact(work() / "ARC.IXO", 3);
  }
}

INSTANTIATE_TEST_SUITE_P(Workers, ChangedSourceTest, ::testing::Values(false, true),
                         [](const auto& instance) { return instance.param ? "OneCpu" : "AllCpus"; });

class ExtractFaultTest : public FaultTest, public ::testing::WithParamInterface<bool> {};

// The archive lies outside the extraction directory and must not change; the third
// entry (300 000 bytes stored raw) meets the limit.
TEST_P(ExtractFaultTest, FullDiskStopsWithAWriteErrorAfterTheEntriesBefore) {
  add_sources({{"a.txt", text_of(20000, 1)}, {"b.dat", ramp_of(30000)}, {"c.bin", test::random_bytes(300000, 2)},
               {"d.txt", text_of(1000, 3)}});
  make_archive();
  const fs::path target = work() / "x";
  fs::create_directory(target);
  const auto before = outside_of(target);
  RunSettings s;
  s.one_cpu = GetParam();
  s.shell_prefix = "ulimit -f 400; trap '' XFSZ;";
  const RunResult result = run(target, {"x", "../ARC.IXO"}, s);
  EXPECT_EQ(result.status, 101) << result.output;
  EXPECT_NE(result.output.find("Runtime error 101 at write "), std::string::npos) << result.output;
  EXPECT_TRUE(result.errors.empty()) << result.errors;
  EXPECT_EQ(count_of(result.output, "..OK\r\n"), 2u) << result.output;
  EXPECT_EQ(read_file(target / "A.TXT"), sources_["A.TXT"]);
  EXPECT_EQ(read_file(target / "B.DAT"), sources_["B.DAT"]);
  EXPECT_FALSE(fs::exists(target / "D.TXT"));
  expect_unchanged_outside(target, before);
}

// Test needs work files in its current directory; the empty first entry needs none.
TEST_P(ExtractFaultTest, TestInAnUnwritableDirectoryStopsAtTheFirstWorkFile) {
  if (!permissions_bind()) GTEST_SKIP() << "file modes do not bind this process's children";
  add_sources({{"a", ""}, {"b.txt", text_of(5000, 4)}, {"c.dat", ramp_of(9000)}});
  make_archive();
  for (const char* name : {"a", "b.txt", "c.dat"}) fs::remove(work() / name);
  const auto before = outside_of(root() / "none");
  chmod(work().c_str(), 0555);
  RunSettings s;
  s.one_cpu = GetParam();
  s.enforce_permissions = true;
  const RunResult result = run(work(), {"t", "arc"}, s);
  chmod(work().c_str(), 0755);
  EXPECT_NE(result.status, 0) << result.output;
  EXPECT_NE(result.output.find("Runtime error"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("$$temp~~.dat"), std::string::npos) << result.output;
  EXPECT_TRUE(result.errors.empty()) << result.errors;
  EXPECT_EQ(count_of(result.output, "..OK\r\n"), 1u) << result.output;
  expect_unchanged_outside(root() / "none", before);  // the archive and the directory included
}

// An archive cut back in place to the end of an entry while Test or Extract reads it on
// one CPU (where it is read as the entries go): the entries before it are restored, and
// the run stops with runtime error 100 at the read of the next entry, as for any archive
// that ends short of what it held when the run began, instead of ending as if it held
// no more.
TEST_F(FaultTest, ArchiveCutWhileItIsReadStopsWithAReadError) {
  add_sources({{"a.txt", text_of(20000, 60)}, {"b.txt", text_of(16 << 20, 61)}, {"c.txt", text_of(20000, 62)}});
  make_archive();
  const std::string archive = read_file(work() / "ARC.IXO");
  const auto entries = parse_archive(archive);
  ASSERT_EQ(entries.size(), 3u);
  const auto& b = entries[1];
  const std::size_t end_of_b = b.offset + 1 + b.path.size() + RECORD_SIZE + b.side.size() + b.payload.size();
  const struct {
    const char* command;
    const char* line;
  } cases[] = {{"t", "Testing B.TXT"}, {"x", "Extacting B.TXT"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    TempDir dir;
    write_file(dir / "ARC.IXO", archive);
    RunSettings s;
    s.one_cpu = true;
    Child child(dir.path(), {c.command, "arc"}, s);
    ASSERT_TRUE(child.wait_for_output(c.line));
    child.pause();
    ASSERT_EQ(child.output().find("C.TXT"), std::string::npos) << "the second entry went by too fast";
    fs::resize_file(dir / "ARC.IXO", end_of_b);
    child.resume();
    const RunResult result = child.finish();
    EXPECT_EQ(result.status, 100) << result.output;
    EXPECT_TRUE(result.output.ends_with("..OK\r\nRuntime error 100 at read ARC.IXO.\r\n")) << result.output;
    EXPECT_EQ(count_of(result.output, "..OK\r\n"), 2u) << result.output;
    if (std::string(c.command) == "x") {
      EXPECT_TRUE(read_file(dir / "A.TXT") == sources_["A.TXT"]);
      EXPECT_TRUE(read_file(dir / "B.TXT") == sources_["B.TXT"]);
      EXPECT_FALSE(fs::exists(dir / "C.TXT"));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Workers, ExtractFaultTest, ::testing::Values(false, true),
                         [](const auto& instance) { return instance.param ? "OneCpu" : "AllCpus"; });

}  // namespace
}  // namespace ixo
#endif
