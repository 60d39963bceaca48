// End-to-end runs with "-C DIR": the command works in DIR (collects, restores, keeps its work
// files and its lock there) while the archive name stays relative to the starting directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/cli_runner.h"
#include "common/host_support.h"
#include "common/test_inputs.h"

namespace ixo {
namespace {

namespace fs = std::filesystem;
using test::HeldDirectoryLock;
using test::IxoProcess;
using test::read_file;
using test::run_ixo;
using test::TempDir;
using test::write_file;

using test::WAITING;
using test::WORK_FILES;

// Text, data, an empty file and a subdirectory: every method and a recorded path.
void build_tree(const fs::path& dir) {
  std::string text;
  for (int i = 0; text.size() < 30000; ++i) text += "line " + std::to_string(i) + " of the notes in the tree\r\n";
  write_file(dir / "notes.txt", text);
  const auto samples = test::wave(40000, 3);
  write_file(dir / "wave.dat", std::string(samples.begin(), samples.end()));
  write_file(dir / "noise.bin", test::random_bytes(5000, 7));
  write_file(dir / "empty", "");
  write_file(dir / "sub" / "deep.txt", text.substr(0, 9000));
}

// The regular files below `dir`, by relative path, with their bytes.
std::vector<std::pair<std::string, std::string>> files_below(const fs::path& dir) {
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) files.emplace_back(fs::relative(entry.path(), dir).string(), read_file(entry.path()));
  }
  std::sort(files.begin(), files.end());
  return files;
}

TEST(WorkDirectoryCli, AddCollectsInTheDirectoryAndWritesTheArchiveWhereItStarted) {
  TempDir dir;
  build_tree(dir / "src");
  // The same Add run inside src gives the reference archive and console output.
  const auto inside = run_ixo(dir / "src", {"a", "/r", "ref"});
  ASSERT_EQ(inside.status, 0) << inside.output;
  const std::string reference = read_file(dir / "src" / "REF.IXO");
  fs::remove(dir / "src" / "REF.IXO");

  const auto result = run_ixo(dir.path(), {"a", "/r", "-C", "src", "arc"});
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(result.output, inside.output);
  EXPECT_FALSE(fs::exists(dir / "src" / "ARC.IXO"));
  ASSERT_TRUE(fs::exists(dir / "ARC.IXO"));
  EXPECT_EQ(read_file(dir / "ARC.IXO"), reference);
  EXPECT_NE(result.output.find("SUB\\DEEP.TXT"), std::string::npos) << result.output;

  // A relative archive path is found from the starting directory as well.
  fs::create_directory(dir / "store");
  const auto stored = run_ixo(dir.path(), {"a", "/r", "-C", "src", "store/arc"});
  EXPECT_EQ(stored.status, 0) << stored.output;
  EXPECT_EQ(read_file(dir / "store" / "ARC.IXO"), reference);
  EXPECT_FALSE(fs::exists(dir / "src" / "store"));
}

TEST(WorkDirectoryCli, ExtractRestoresIntoTheDirectory) {
  TempDir dir;
  build_tree(dir / "src");
  ASSERT_EQ(run_ixo(dir / "src", {"a", "/r", "../arc.ixo"}).status, 0);
  fs::create_directory(dir / "plain");
  const auto plain = run_ixo(dir / "plain", {"x", "../arc.ixo"});
  ASSERT_EQ(plain.status, 0) << plain.output;

  fs::create_directory(dir / "out");
  const auto result = run_ixo(dir.path(), {"x", "-C", "out", "arc"});
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(result.output, plain.output);
  EXPECT_EQ(files_below(dir / "out"), files_below(dir / "plain"));
  EXPECT_EQ(files_below(dir / "out").size(), 5u);
  // The starting directory holds only what it held before.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"ARC.IXO", "out", "plain", "src"}));

  // List and Test find the archive from the starting directory too.
  EXPECT_EQ(run_ixo(dir.path(), {"t", "-C", "out", "arc"}).status, 0);
  EXPECT_EQ(run_ixo(dir.path(), {"l", "-C", "out", "arc"}).output, run_ixo(dir.path(), {"l", "arc"}).output);
}

TEST(WorkDirectoryCli, TheWorkFilesAndTheLockAreInTheDirectory) {
  TempDir dir;
  build_tree(dir / "src");
  ASSERT_EQ(run_ixo(dir / "src", {"a", "../arc.ixo"}).status, 0);
  fs::create_directory(dir / "work");
  for (const char* name : WORK_FILES) {
    write_file(dir / name, "stale in the starting directory");
    write_file(dir / "work" / name, "stale in the work directory");
  }
  const auto tested = run_ixo(dir.path(), {"t", "-C", "work", "arc"});
  EXPECT_EQ(tested.status, 0) << tested.output;
  for (const char* name : WORK_FILES) {
    EXPECT_FALSE(fs::exists(dir / "work" / name)) << name;
    EXPECT_EQ(read_file(dir / name), "stale in the starting directory") << name;
  }
  for (const char* name : WORK_FILES) fs::remove(dir / name);

  {
    // The lock of the starting directory does not hold the run up...
    HeldDirectoryLock start_lock(dir.path());
    const auto free_run = run_ixo(dir.path(), {"t", "-C", "work", "arc"});
    EXPECT_EQ(free_run.status, 0);
    EXPECT_EQ(free_run.output.find(WAITING), std::string::npos) << free_run.output;
  }
  // ...the lock of the work directory does.
  HeldDirectoryLock work_lock(dir / "work");
  IxoProcess run(dir.path(), {"t", "-C", "work", "arc"});
  ASSERT_TRUE(run.read_until(WAITING)) << run.output();
  work_lock.release();
  EXPECT_EQ(run.wait().status, 0);
}

TEST(WorkDirectoryCli, AMissingDirectoryStopsTheRunBeforeAnythingIsDone) {
  TempDir dir;
  build_tree(dir / "src");
  for (const char* command : {"a", "x", "l", "t"}) {
    const auto result = run_ixo(dir.path(), {command, "-C", "missing", "arc"});
    EXPECT_EQ(result.status, 3) << command;
    EXPECT_TRUE(result.output.ends_with("pub/ixo/\r\n\r\nRuntime error 003 at chdir missing.\r\n")) << result.output;
    EXPECT_FALSE(fs::exists(dir / "ARC.IXO")) << command;
    EXPECT_FALSE(fs::exists(dir / "missing")) << command;
  }
  // A file is no directory: path not found, as for a missing one.
  const auto on_file = run_ixo(dir.path(), {"x", "-C", "src/notes.txt", "arc"});
  EXPECT_EQ(on_file.status, 3) << on_file.output;
}

// Started in a directory that was then removed: a relative archive name needs that
// directory, so the run stops naming what failed (its name, path not found) although DIR
// exists; an absolute archive name needs nothing of it, and the run works.
TEST(WorkDirectoryCli, AStartingDirectoryThatWasRemovedStopsOnlyARelativeArchiveName) {
  if (test::ON_WINDOWS) GTEST_SKIP() << "a process's current directory cannot be removed on Windows";
  TempDir dir;
  build_tree(dir / "src");
  const std::string src = (dir / "src").string();
  test::RunSetup setup;
  setup.shell_prefix = "mkdir gone && cd gone && rmdir ../gone &&";
  for (const char* command : {"a", "l", "t", "x"}) {
    const auto result = run_ixo(dir.path(), {command, "-C", src, "arc"}, setup);
    EXPECT_EQ(result.status, 3) << command << result.output;
    EXPECT_TRUE(result.output.ends_with("pub/ixo/\r\n\r\nRuntime error 003 at getcwd ..\r\n")) << result.output;
  }
  const std::string archive = (dir / "ARC.IXO").string();
  for (const bool one_cpu : {true, false}) {
    setup.one_cpu = one_cpu;
    const auto added = run_ixo(dir.path(), {"a", "/R", "-C", src, archive}, setup);
    EXPECT_EQ(added.status, 0) << added.output;
    EXPECT_NE(added.output.find("Compressing 5 file[s]\r\n"), std::string::npos) << added.output;
    const auto tested = run_ixo(dir.path(), {"t", "-C", src, archive}, setup);
    EXPECT_EQ(tested.status, 0) << tested.output;
    EXPECT_NE(tested.output.find("\r\nTesting DEEP.TXT "), std::string::npos) << tested.output;
    EXPECT_TRUE(tested.output.ends_with("..OK\r\n")) << tested.output;
  }
}

TEST(WorkDirectoryCli, ADashCWithNothingAfterItIsStillTheArchiveName) {
  TempDir dir;
  const auto result = run_ixo(dir.path(), {"l", "-C"});
  EXPECT_EQ(result.status, 2);
  EXPECT_TRUE(result.output.ends_with("Runtime error 002 at open -C.IXO.\r\n")) << result.output;
}

}  // namespace
}  // namespace ixo
