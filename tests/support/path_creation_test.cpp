// Tests of create_path: missing directories made below the current one, failures left pending.
#include "support/path_creation.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/scratch_dir.h"
#include "support/platform/console.h"
#include "support/platform/dos.h"
#include "support/platform/program_stop.h"

namespace ixo {
namespace {

namespace fs = std::filesystem;

// Each test calls create_path with a DOS path, then compares the whole tree under the scratch
// directory and looks at the pending error in dos_. The relative host paths in the tests work
// because the scratch directory is also the current one.
class CreatePathTest : public test::ScratchDirTest {
 protected:
  // Every path below the scratch directory, relative, with '/' separators.
  std::vector<std::string> tree() const {
    std::vector<std::string> paths;
    for (const auto& entry : fs::recursive_directory_iterator(scratch_dir())) {
      paths.push_back(fs::relative(entry.path(), scratch_dir()).generic_string());
    }
    // Directory iteration has no set order, so the list is sorted to compare equal to a literal
    // one. A parent sorts before its children: "SUB", then "SUB/DEEP".
    std::sort(paths.begin(), paths.end());
    return paths;
  }

  Console console_{-1, false};  // memory console; nothing is printed
  Dos dos_{console_};           // services of the run under test
};

TEST_F(CreatePathTest, CreatesEveryMissingDirectoryAndKeepsTheCurrentDirectory) {
  create_path(dos_, "SUB\\DEEP\\");
  EXPECT_EQ(tree(), (std::vector<std::string>{"SUB", "SUB/DEEP"}));
  EXPECT_TRUE(fs::is_directory("SUB/DEEP"));
  EXPECT_EQ(fs::current_path(), scratch_dir());
  EXPECT_FALSE(dos_.io().pending());
}

TEST_F(CreatePathTest, ExistingDirectoriesAreLeftAlone) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no POSIX permission bits to see left alone";
#else
  fs::create_directories("SUB/DEEP");
  std::ofstream("SUB/DEEP/keep.txt") << "kept";
  // chmod ignores the umask, so the mode is exactly 0750. A directory made afresh under the common
  // umask 022 would show 0755 instead.
  ASSERT_EQ(chmod("SUB", 0750), 0);
  create_path(dos_, "SUB\\DEEP\\");
  EXPECT_EQ(tree(), (std::vector<std::string>{"SUB", "SUB/DEEP", "SUB/DEEP/keep.txt"}));
  EXPECT_EQ(fs::status("SUB").permissions(), static_cast<fs::perms>(0750));
  EXPECT_EQ(fs::current_path(), scratch_dir());
  EXPECT_FALSE(dos_.io().pending());
#endif
}

TEST_F(CreatePathTest, FinalSeparatorIsOptionalAndEitherSeparatorWorks) {
  for (const char* path : {"SUB", "SUB\\", "SUB/", "\\SUB\\"}) {
    // Each spelling must make the directory itself, not find the one left by the round before. In
    // the first round there is nothing to remove, which is no error.
    fs::remove_all("SUB");
    create_path(dos_, path);
    EXPECT_EQ(tree(), (std::vector<std::string>{"SUB"})) << path;
    EXPECT_FALSE(dos_.io().pending()) << path;
  }
  fs::remove_all("SUB");
  create_path(dos_, "SUB/DEEP\\LAST");
  EXPECT_EQ(tree(), (std::vector<std::string>{"SUB", "SUB/DEEP", "SUB/DEEP/LAST"}));
}

TEST_F(CreatePathTest, ExistingDirectoriesAreFoundIgnoringCase) {
  fs::create_directory("sub");
  // On a host that tells case apart, an exact lookup would leave a second directory "SUB" beside
  // "sub". Only the new component takes the spelling given.
  create_path(dos_, "SUB\\DEEP\\");
  EXPECT_EQ(tree(), (std::vector<std::string>{"sub", "sub/DEEP"}));
  EXPECT_FALSE(dos_.io().pending());
}

TEST_F(CreatePathTest, FileInTheWayLeavesItsErrorPendingAndStops) {
  std::ofstream("SUB") << "a file";
  create_path(dos_, "SUB\\DEEP\\");
  // code() leaves the error pending, where take() would clear it and check_pending() below would
  // have nothing to throw.
  EXPECT_EQ(dos_.io().code(), ERR_ACCESS_DENIED);
  EXPECT_EQ(tree(), (std::vector<std::string>{"SUB"}));
  EXPECT_TRUE(fs::is_regular_file("SUB"));
  // The pending error stops the next checked operation.
  EXPECT_THROW(dos_.io().check_pending(), ProgramStop);
}

TEST_F(CreatePathTest, LinkedDirectoryInTheWayIsNotEntered) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows: needs symbolic links, which Wine does not make (CreateSymbolicLinkW does nothing); Windows never enters a reparse point";
#else
  fs::create_directory("elsewhere");
  fs::create_directory_symlink("elsewhere", "SUB");
  create_path(dos_, "SUB\\DEEP\\");
  EXPECT_EQ(dos_.io().code(), ERR_ACCESS_DENIED);
  // Had the link been followed, DEEP would now be in here.
  EXPECT_TRUE(fs::is_empty("elsewhere"));
#endif
}

TEST_F(CreatePathTest, DrivePathStopsWithInvalidDrive) {
  try {
    // Unlike a file in the way, a drive throws from the call itself and leaves no error to collect
    // later.
    create_path(dos_, "D:\\OUT\\");
    FAIL() << "no stop";
  } catch (const ProgramStop& stop) {
    EXPECT_EQ(stop.exit_status, ERR_INVALID_DRIVE);
  }
  EXPECT_TRUE(tree().empty());
}

}  // namespace
}  // namespace ixo
