// SourceOpener: collected files opened again below verified directories, never through a link, never blocking.
#include "support/platform/source_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/cli_runner.h"
#include "common/host_test_support.h"

namespace ixo {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

DirectoryIdentity identity_of(const fs::path& path) {
#ifdef _WIN32
  // The C run-time's stat gives every file inode 0: the handle tells the file index.
  DirectoryIdentity identity;
  EXPECT_TRUE(DirectoryHandle::open(path.string()).identity(identity)) << path;
  return identity;
#else
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
#endif
}

// What the opener gave: the file's bytes, or the DOS error.
std::string opened(SourceOpener& opener, const SourceLocation& source) {
  int error = 0;
  const int fd = opener.open(source, error);
  if (fd < 0) return "error " + std::to_string(error);
  std::string bytes(64, '\0');
  const auto got = read(fd, bytes.data(), static_cast<unsigned>(bytes.size()));
  close(fd);
  bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return bytes;
}

// The tree "top/sub/deep" as collection records it, with "f" and "g" in each directory,
// and "outside" beside it: the same names holding other bytes.
class SourceOpenerTest : public test::ScratchDirTest {
 protected:
  void SetUp() override {
    test::ScratchDirTest::SetUp();
    make_tree();
  }
  void make_tree() {
    fs::remove_all("top");
    fs::remove_all("outside");
    fs::remove_all("moved");
    for (const char* tree : {"top", "outside"}) {
      for (const char* dir : {"", "/sub", "/sub/deep"}) {
        for (const char* name : {"f", "g"}) {
          write_file(std::string(tree) + dir + "/" + name, std::string(tree) + dir + name);
        }
      }
    }
    directories_ = {{-1, "top", identity_of("top")},
                    {0, "sub", identity_of("top/sub")},
                    {1, "deep", identity_of("top/sub/deep")}};
  }
  std::vector<SourceDirectory> directories_;
};

TEST_F(SourceOpenerTest, FilesAreReachedBelowTheDirectoriesCollected) {
  SourceOpener opener(directories_);
  EXPECT_EQ(opened(opener, {2, "f", false}), "top/sub/deepf");
  EXPECT_EQ(opened(opener, {0, "g", false}), "topg");
  EXPECT_EQ(opened(opener, {1, "f", false}), "top/subf");
  EXPECT_EQ(opened(opener, {1, "missing", false}), "error 2");
}

// A fresh opener, after each change: nothing of "outside" is ever read.
TEST_F(SourceOpenerTest, ADirectoryOrFileNoLongerAsCollectedIsRefused) {
  const struct {
    const char* change;
    void (*make)();
    int32_t directory;  // the file's directory and name, as collected
    const char* name;
    bool link;
    const char* result;
  } cases[] = {
#ifndef _WIN32  // no links under Wine, no FIFOs on Windows
      {"sub swapped for a link",
       [] {
         fs::rename("top/sub", "moved");
         fs::create_directory_symlink("../outside/sub", "top/sub");
       },
       2, "f", false, "error 3"},
#endif
      {"sub replaced by another directory",
       [] {
         fs::rename("top/sub", "moved");
         fs::rename("outside/sub", "top/sub");
       },
       2, "f", false, "error 3"},
      {"deep removed", [] { fs::remove_all("top/sub/deep"); }, 2, "f", false, "error 3"},
#ifndef _WIN32  // no links under Wine, no FIFOs on Windows
      {"f swapped for a link",
       [] {
         fs::remove("top/sub/f");
         fs::create_symlink("../../outside/sub/f", "top/sub/f");
       },
       1, "f", false, "error 5"},
#endif
#ifndef _WIN32  // no links under Wine, no FIFOs on Windows
      {"f swapped for a FIFO",
       [] {
         fs::remove("top/sub/f");
         mkfifo("top/sub/f", 0644);
       },
       1, "f", false, "error 5"},
#endif
      {"f swapped for a directory",
       [] {
         fs::remove("top/sub/f");
         fs::create_directory("top/sub/f");
       },
       1, "f", false, "error 5"},
#ifndef _WIN32  // no links under Wine, no FIFOs on Windows
      {"f, a link when collected, leads elsewhere now",
       [] {
         fs::remove("top/sub/f");
         fs::create_symlink("../../outside/sub/f", "top/sub/f");
       },
       1, "f", true, "outside/subf"},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change);
    make_tree();
    c.make();
    SourceOpener opener(directories_);
    EXPECT_EQ(opened(opener, {c.directory, c.name, c.link}), c.result);
  }
}

// The chain verified for one file serves the next ones of its directory and of the
// directories above it; a directory swapped meanwhile is met when the chain is walked again.
TEST_F(SourceOpenerTest, TheVerifiedChainIsKeptAndWalkedAgainWhereItLeads) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows: a directory the chain holds cannot be renamed (its handle does not share delete), and Wine makes no symbolic link to swap in";
#else
  SourceOpener opener(directories_);
  EXPECT_EQ(opened(opener, {2, "f", false}), "top/sub/deepf");
  fs::rename("top/sub", "moved");
  fs::create_directory_symlink("../outside/sub", "top/sub");
  // Held open: still the collected directories, wherever they are now.
  EXPECT_EQ(opened(opener, {2, "g", false}), "top/sub/deepg");
  EXPECT_EQ(opened(opener, {1, "g", false}), "top/subg");
  EXPECT_EQ(opened(opener, {0, "g", false}), "topg");
  // Reached again from the top: the link is refused.
  EXPECT_EQ(opened(opener, {2, "f", false}), "error 3");
#endif
}

TEST_F(SourceOpenerTest, AReadOnceTakesAtMostTheCollectedSize) {
  SourceOpener opener(directories_);
  const std::string bytes = read_file("top/f");
  const int64_t modified = test::modified_ns("top/f");
  const struct {
    int32_t size;
    std::string read;
    bool changed;
  } cases[] = {
      {static_cast<int32_t>(bytes.size()), bytes, false},
      {2, bytes.substr(0, 2), true},
      {static_cast<int32_t>(bytes.size() + 5), bytes, true},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> read;
    bool changed = false;
    int error = 0;
    ASSERT_TRUE(opener.read_once({0, "f", false}, c.size, modified, read, changed, error));
    EXPECT_EQ(std::string(read.begin(), read.end()), c.read);
    EXPECT_EQ(changed, c.changed);
  }
}

}  // namespace
}  // namespace ixo
