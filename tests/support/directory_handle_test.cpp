// DirectoryHandle: children reached from a directory descriptor, links refused, files made new in place.
#include "support/platform/directory_handle.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "common/cli_runner.h"

namespace ixo {
namespace {

namespace fs = std::filesystem;

class DirectoryHandleTest : public test::ScratchDirTest {};

TEST_F(DirectoryHandleTest, ChildDirectoriesAreEnteredThroughALinkOnlyWhenAsked) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows: needs symbolic links, which Wine does not make (CreateSymbolicLinkW does nothing); Windows never lists or enters a reparse point";
#else
  fs::create_directories("real/inner");
  fs::create_directory_symlink("real", "link");
  const DirectoryHandle here = DirectoryHandle::current();
  ASSERT_TRUE(here.is_open());
  EXPECT_TRUE(here.open_child("real").is_open());
  // The path is relative to where the chain began and gets no "./" in front.
  EXPECT_EQ(here.open_child("real").path(), "real");
  // The handle for "real" is a temporary that lives until the end of the statement, long enough to
  // open "inner" from it.
  EXPECT_EQ(here.open_child("real").open_child("inner").path(), "real/inner");
  // A successful call need not reset errno, so it is cleared first; otherwise an old value could
  // satisfy the check below.
  errno = 0;
  EXPECT_FALSE(here.open_child("link").is_open());
  // A refused link reports ENOTDIR, which keeps it distinct from the ENOENT of a missing name.
  EXPECT_EQ(errno, ENOTDIR);
  EXPECT_TRUE(here.open_child("link", Links::follow).is_open());
  errno = 0;
  EXPECT_FALSE(here.open_child("missing").is_open());
  EXPECT_EQ(errno, ENOENT);
#endif
}

TEST_F(DirectoryHandleTest, ADirectoryRenamedAfterItWasReachedKeepsItsChildren) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows: a directory held by a handle cannot be renamed (it is opened without FILE_SHARE_DELETE), so it keeps its place and children";
#else
  fs::create_directories("sub");
  fs::create_directories("outside");
  // The handle of the current directory is a temporary and is gone after this line, so sub must
  // work without its parent.
  const DirectoryHandle sub = DirectoryHandle::current().open_child("sub");
  ASSERT_TRUE(sub.is_open());
  fs::rename("sub", "moved");
  // The old name now leads to "outside". Code that went back to the path "sub" would create its
  // files there, while the handle must still reach the directory now called "moved".
  fs::create_directory_symlink("outside", "sub");
  const int fd = sub.create_file("A.TXT");
  ASSERT_GE(fd, 0);
  // The descriptor belongs to the caller, who has to close it.
  close(fd);
  EXPECT_EQ(sub.make_child("DEEP"), 0);
  EXPECT_TRUE(fs::exists("moved/A.TXT"));
  EXPECT_TRUE(fs::is_directory("moved/DEEP"));
  EXPECT_TRUE(fs::is_empty("outside"));
  // make_child returns the error number itself, with 0 for success, unlike create_file, which
  // returns a negative value and sets errno.
  EXPECT_EQ(sub.make_child("DEEP"), EEXIST);
#endif
}

TEST_F(DirectoryHandleTest, CreateMakesANewFileInPlaceOfAHardLinkedOne) {
  test::write_file("victim.txt", "keep me");
  // Both names now share one file. Opening dest.txt with truncation would empty victim.txt too, so
  // create_file has to remove the name and make a new file under it.
  fs::create_hard_link("victim.txt", "dest.txt");
  const DirectoryHandle here = DirectoryHandle::current();
  const int fd = here.create_file("dest.txt");
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "new", 3), 3);
  close(fd);
  EXPECT_EQ(test::read_file("victim.txt"), "keep me");
  EXPECT_EQ(test::read_file("dest.txt"), "new");
  // Back to 1 from 2: dest.txt no longer shares the file.
  EXPECT_EQ(fs::hard_link_count("victim.txt"), 1u);
}

TEST_F(DirectoryHandleTest, CreateRefusesLinksDirectoriesAndReadOnlyFiles) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows: needs symbolic links, which Wine does not make (CreateSymbolicLinkW does nothing); Windows never lists or enters a reparse point";
#else
  test::write_file("target.txt", "keep");
  fs::create_symlink("target.txt", "link.txt");
  fs::create_symlink("nowhere.txt", "dangling.txt");
  fs::create_directory("dir");
  test::write_file("ro.txt", "keep");
  fs::permissions("ro.txt", fs::perms::owner_read);
  const DirectoryHandle here = DirectoryHandle::current();
  // The four cases fail for different reasons but must report the same EACCES, so a caller needs
  // to test for one error only.
  for (const char* name : {"link.txt", "dangling.txt", "dir", "ro.txt"}) {
    errno = 0;
    EXPECT_LT(here.create_file(name), 0) << name;
    EXPECT_EQ(errno, EACCES) << name;
  }
  EXPECT_EQ(test::read_file("target.txt"), "keep");
  // Creating through the dangling link would have made its target, so the absent file shows that
  // the link was not followed.
  EXPECT_FALSE(fs::exists("nowhere.txt"));
  EXPECT_TRUE(fs::is_symlink("link.txt"));
#endif
}

TEST_F(DirectoryHandleTest, OpenAndStatusRefuseALinkOnlyWhenAsked) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows: needs symbolic links, which Wine does not make (CreateSymbolicLinkW does nothing); Windows never lists or enters a reparse point";
#else
  test::write_file("target.txt", "data");
  fs::create_symlink("target.txt", "link.txt");
  const DirectoryHandle here = DirectoryHandle::current();
  struct stat info;
  // With Links::refuse the call still succeeds and describes the link itself; open_file with the
  // same argument fails with ELOOP.
  ASSERT_TRUE(here.status_of("link.txt", Links::refuse, info));
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  ASSERT_TRUE(here.status_of("link.txt", Links::follow, info));
  EXPECT_TRUE(S_ISREG(info.st_mode));
  errno = 0;
  EXPECT_LT(here.open_file("link.txt", O_RDONLY, Links::refuse), 0);
  EXPECT_EQ(errno, ELOOP);
  const int fd = here.open_file("link.txt", O_RDONLY, Links::follow);
  EXPECT_GE(fd, 0);
  // EXPECT_GE does not end the test on failure, so a negative descriptor can get here and must not
  // be closed.
  if (fd >= 0) close(fd);
#endif
}

TEST(FileMode, AttributesSetOrClearWritePermissions) {
  // Bit 0x01 is read-only and clears all three write bits: 0666 becomes 0444, and 0755 becomes
  // 0555 with its execute bits kept. Without it the owner gets write permission, 0444 becoming
  // 0644, while group and others gain nothing. A mode the owner can already write, such as 0640,
  // stays as it is.
  EXPECT_EQ(mode_with_attributes(0666, 0x21), 0444u);
  EXPECT_EQ(mode_with_attributes(0444, 0x20), 0644u);
  EXPECT_EQ(mode_with_attributes(0640, 0x00), 0640u);
  EXPECT_EQ(mode_with_attributes(0755, 0x01), 0555u);
}

// The system's own 8.3 name of a long name (PROG~FBU, MEETIN~1.TXT) reaches that file on
// Windows; the layer never takes one for a file, since the program's aliases differ.
TEST_F(DirectoryHandleTest, TheSystemsShortNamesNeverStandForAFile) {
#ifndef _WIN32
  GTEST_SKIP() << "only Windows gives files 8.3 names of its own";
#else
  test::write_file("Meeting notes of today.txt", "keep");
  wchar_t short_name[MAX_PATH] = {};
  // A return value of 0 means the call failed, and short_name would then hold no name to test
  // with.
  ASSERT_GT(GetShortPathNameW(L"Meeting notes of today.txt", short_name, MAX_PATH), 0u);
  const std::string alias = fs::path(short_name).string();
  // On a volume without short names the call hands back the long name, which is a real name of the
  // file and would make the refusals below fail.
  if (alias == "Meeting notes of today.txt") GTEST_SKIP() << "this volume gives no 8.3 names";
  const DirectoryHandle here = DirectoryHandle::current();
  struct stat info;
  EXPECT_FALSE(here.status_of(alias, Links::refuse, info)) << alias;
  EXPECT_LT(here.open_file(alias, _O_RDONLY, Links::refuse), 0);
  errno = 0;
  // Windows itself would resolve the alias to the long-named file, so creating under it could
  // replace that file. The name must be refused, not treated as free.
  EXPECT_LT(here.create_file(alias), 0);
  EXPECT_EQ(errno, EACCES);
  EXPECT_NE(here.remove_file(alias), 0);
  // Confirms that neither the refused creation nor the refused removal touched the file behind the
  // short name.
  EXPECT_EQ(test::read_file("Meeting notes of today.txt"), "keep");
#endif
}

}  // namespace
}  // namespace ixo
