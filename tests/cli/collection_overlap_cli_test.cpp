// Add's workers start on the first files collected while collection still walks the tree;
// the console shows collection, then the files, exactly as with one CPU.
#include <gtest/gtest.h>

#ifdef _WIN32
// Each case watches the run with inotify, breaks it with SIGINT or runs it as another user
// under POSIX modes; Windows has none of them.
TEST(CollectionOverlapCli, FilesAreReadWhileCollectionGoesOn) {
  GTEST_SKIP() << "a file watch (inotify), SIGINT and another user's modes have no Windows form";
}
#else
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "common/cli_runner.h"
#include "common/test_inputs.h"

namespace ixo {
namespace {

namespace fs = std::filesystem;
using test::IxoProcess;
using test::read_file;
using test::RunSetup;
using test::TempDir;
using test::write_file;

constexpr int ROOT_FILES = 40;        // more than the workers take at once: handed over before the subdirectories
constexpr int SUBDIRECTORIES = 3000;  // what collection still walks after the first files are handed over

std::string text(int variant) {
  static constexpr std::string_view words[] = {"the ", "archive ", "of ", "many ", "small ", "files\r\n"};
  return test::random_words(300, static_cast<uint32_t>(variant), words);
}

// F00.TXT ... in the root, then S0000\A.TXT ..., then the empty directory ZZZ, which
// collection reaches last.
void build_tree(const fs::path& root) {
  for (int i = 0; i < ROOT_FILES; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%02d.TXT", i);
    write_file(root / name, text(i));
  }
  for (int i = 0; i < SUBDIRECTORIES; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "S%04d", i);
    write_file(root / name / "A.TXT", "a");
  }
  fs::create_directory(root / "ZZZ");
}

// Watches a file for its first opening: collection only looks at names, so the first
// open is the first file's reading.
class FirstOpen {
 public:
  explicit FirstOpen(const fs::path& file) : fd_(inotify_init1(IN_CLOEXEC)) {
    if (fd_ < 0 || inotify_add_watch(fd_, file.c_str(), IN_OPEN) < 0) ADD_FAILURE() << "inotify on " << file;
  }
  ~FirstOpen() {
    if (fd_ >= 0) close(fd_);
  }
  FirstOpen(const FirstOpen&) = delete;
  FirstOpen& operator=(const FirstOpen&) = delete;
  // Waits for it (a minute at most).
  bool wait() {
    pollfd ready{fd_, POLLIN, 0};
    if (poll(&ready, 1, 60000) != 1) return false;
    char events[4096];
    return read(fd_, events, sizeof events) > 0;
  }

 private:
  int fd_;
};

// The console up to and with the "Compressing N file[s]" line holds no line of a file.
void expect_collection_first(const std::string& output) {
  const std::size_t first = output.find("Compressing ");
  ASSERT_NE(first, std::string::npos) << output.substr(0, 200);
  const std::size_t line_end = output.find("\r\n", first);
  ASSERT_NE(line_end, std::string::npos);
  EXPECT_EQ(output.substr(first, line_end - first).find(" file[s]"), line_end - first - 8) << output.substr(first, 100);
}

// A file put into a directory collection has not reached yet when the first file is read
// is collected, on all CPUs: reading began while the walk went on. On one CPU nothing is
// read before collection ends.
TEST(CollectionOverlapCli, FilesAreReadWhileCollectionGoesOn) {
  for (const bool one_cpu : {true, false}) {
    SCOPED_TRACE(one_cpu ? "one CPU" : "all CPUs");
    TempDir dir;
    const fs::path tree = dir / "tree";
    build_tree(tree);
    FirstOpen first_open(tree / "F00.TXT");
    RunSetup setup;
    setup.one_cpu = one_cpu;
    IxoProcess run(tree, {"a", "/r", "../arc.ixo"}, setup);
    ASSERT_TRUE(first_open.wait());
    write_file(tree / "ZZZ" / "late.txt", text(99));
    const auto result = run.wait();
    EXPECT_EQ(result.status, 0) << result.output.substr(result.output.size() - 200);
    expect_collection_first(result.output);
    const int collected = ROOT_FILES + SUBDIRECTORIES + (one_cpu ? 0 : 1);
    EXPECT_NE(result.output.find("Compressing " + std::to_string(collected) + " file[s]\r\n"), std::string::npos);
    EXPECT_EQ(result.output.find("Compressing ZZZ\\LATE.TXT") != std::string::npos, !one_cpu);
  }
}

// Ctrl-Break while collection goes on and the workers already read files: the run stops
// at its next console write as collection does, before any archive exists, and leaves no
// work file.
TEST(CollectionOverlapCli, BreakDuringCollectionWithWorkersBusyStopsBeforeTheArchive) {
  for (const bool one_cpu : {true, false}) {
    SCOPED_TRACE(one_cpu ? "one CPU" : "all CPUs");
    TempDir dir;
    const fs::path tree = dir / "tree";
    build_tree(tree);
    FirstOpen first_open(tree / "F00.TXT");
    RunSetup setup;
    setup.one_cpu = one_cpu;
    IxoProcess run(tree, {"a", "/r", "../arc.ixo"}, setup);
    ASSERT_TRUE(first_open.wait());
    kill(run.pid(), SIGINT);
    const auto result = run.wait();
    EXPECT_EQ(result.status, 255);
    ASSERT_GE(result.output.size(), 4u);
    EXPECT_EQ(result.output.substr(result.output.size() - 4), "^C\r\n");
    // On one CPU the first file is read in its turn, after collection: the archive exists.
    EXPECT_EQ(result.output.find("Compressing ") == std::string::npos, !one_cpu);
    EXPECT_EQ(fs::exists(dir / "ARC.IXO"), one_cpu);
    for (const char* work : {"$$temp~~.dat", "~~temp$$.dat", "~~temp$$.out"}) EXPECT_FALSE(fs::exists(tree / work));
  }
}

// A directory that cannot be read, met while the workers already prepare the files before
// it: the same Skipping line, console, archive and status 138 on one CPU and on all.
TEST(CollectionOverlapCli, UnreadableDirectoryMidTreeGivesTheConsoleAndArchiveOfOneCpu) {
  if (geteuid() == 0 && system("command -v setpriv >/dev/null") != 0) GTEST_SKIP() << "root without setpriv";
  TempDir dir;
  const fs::path tree = dir / "tree";
  for (int i = 0; i < ROOT_FILES; ++i) write_file(tree / ("r" + std::to_string(i) + ".txt"), text(i));
  for (const char* sub : {"a", "locked", "z"}) {
    for (int i = 0; i < 10; ++i) write_file(tree / sub / ("f" + std::to_string(i) + ".txt"), text(100 + i));
  }
  RunSetup setup;
  if (geteuid() == 0) {
    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) lchown(entry.path().c_str(), 65534, 65534);
    lchown(dir.path().c_str(), 65534, 65534);
    setup.shell_prefix = "setpriv --reuid=65534 --regid=65534 --clear-groups";
  }
  chmod((tree / "locked").c_str(), 0);
  std::string outputs[2];
  std::string archives[2];
  for (const bool one_cpu : {true, false}) {
    SCOPED_TRACE(one_cpu ? "one CPU" : "all CPUs");
    setup.one_cpu = one_cpu;
    const auto result = IxoProcess(tree, {"a", "/r", "../arc.ixo"}, setup).wait();
    EXPECT_EQ(result.status, 138) << result.output;
    expect_collection_first(result.output);
    EXPECT_NE(result.output.find("F9.TXT\rSkipping LOCKED\\: cannot be read\r\nF0.TXT\r"), std::string::npos);
    EXPECT_NE(result.output.find("Compressing 60 file[s]\r\n"), std::string::npos);
    outputs[one_cpu ? 0 : 1] = result.output;
    archives[one_cpu ? 0 : 1] = read_file(dir / "ARC.IXO");
  }
  chmod((tree / "locked").c_str(), 0755);
  EXPECT_TRUE(outputs[0] == outputs[1]);
  EXPECT_TRUE(archives[0] == archives[1]);
  EXPECT_GT(archives[0].size(), 1000u);
}

}  // namespace
}  // namespace ixo
#endif
