// The DOS file services on the host: error numbers, checked stops, pending errors, names.
#include "support/platform/dos_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/cli_runner.h"
#include "support/platform/dos.h"
#include "support/platform/program_stop.h"

namespace ixo {
namespace {

class DosFileTest : public test::ScratchDirTest {
 protected:
  Console console_{-1, false};
  Dos dos_{console_};
};

// The DOS name of a relative host path of ASCII names.
std::string dos_path_of(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

// The exit status and text of a checked operation that stops the program.
template <typename F>
ProgramStop stop_of(F&& operation) {
  try {
    operation();
  } catch (const ProgramStop& stop) {
    return stop;
  }
  return ProgramStop{0, ""};
}

TEST_F(DosFileTest, OpenErrorsAsDosNumbers) {
  test::write_file("ro.dat", "x");
  chmod("ro.dat", 0444);
  std::filesystem::create_directory("dir");
  struct Case {
    const char* name;
    int code;
  };
  for (const Case& c : {Case{"missing.dat", 2}, Case{"nodir\\x.dat", 3}, Case{"ro.dat", 5}, Case{"dir", 5},
#ifdef _WIN32  // the root of drive C: a real directory on Windows
                        Case{"C:\\IXO-MISSING\\X.DAT", 3}, Case{"C:X.DAT", 15}}) {
#else
                        Case{"C:\\X.DAT", 15}}) {
#endif
    DosFile file(dos_);
    EXPECT_FALSE(file.open_existing(c.name, Check::unchecked)) << c.name;
    EXPECT_EQ(dos_.io().take(), c.code) << c.name;
    const ProgramStop stop = stop_of([&] { file.open_existing(c.name, Check::checked); });
    EXPECT_EQ(stop.exit_status, c.code);
    char expected[64];
    std::snprintf(expected, sizeof expected, "Runtime error %03d at open %s.\r\n", c.code, c.name);
    EXPECT_EQ(stop.console_text, expected);
  }
  DosFile read_only(dos_);
  EXPECT_TRUE(read_only.open_read_only("RO.DAT", Check::checked));  // any case, attribute ignored
}

TEST_F(DosFileTest, CreateRefusesLinksReadOnlyFilesAndDirectories) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows: needs symbolic links, which Wine does not make (CreateSymbolicLinkW does nothing); Windows never lists or enters a reparse point";
#else
  test::write_file("target.dat", "keep");
  symlink("target.dat", "link.dat");
  test::write_file("ro.dat", "keep");
  chmod("ro.dat", 0444);
  std::filesystem::create_directory("dir");
  for (const char* name : {"link.dat", "ro.dat", "dir"}) {
    DosFile file(dos_);
    EXPECT_FALSE(file.create(name, Check::unchecked)) << name;
    EXPECT_EQ(dos_.io().take(), ERR_ACCESS_DENIED) << name;
  }
  EXPECT_EQ(test::read_file("target.dat"), "keep");
  EXPECT_EQ(test::read_file("ro.dat"), "keep");
#endif
}

TEST_F(DosFileTest, CreateReplacesAFileOfTheSameNameInAnyCase) {
  test::write_file("Report.Txt", "old contents");
  DosFile file(dos_);
  ASSERT_TRUE(file.create("REPORT.TXT", Check::checked));
  file.write("new", 3, Check::checked);
  file.close(Check::checked);
  EXPECT_EQ(test::read_file("Report.Txt"), "new");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(".")) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"Report.Txt"});
}

TEST_F(DosFileTest, CreateMakesANewFileSoOtherNamesOfTheOldOneKeepItsContents) {
  std::filesystem::create_directory("outside");
  test::write_file("outside/victim.txt", "outside");
  std::filesystem::create_hard_link("outside/victim.txt", "A.TXT");
  DosFile file(dos_);
  ASSERT_TRUE(file.create("a.txt", Check::checked));
  file.write("entry", 5, Check::checked);
  file.close(Check::checked);
  EXPECT_EQ(test::read_file("A.TXT"), "entry");
  EXPECT_EQ(test::read_file("outside/victim.txt"), "outside");
}

// The directories of the last name created stay open for the next; one renamed away and
// replaced by another of its name is never written into again, at any depth.
TEST_F(DosFileTest, AKeptDirectoryReplacedByAnotherOfItsNameIsNotWrittenInto) {
  struct Case {
    const char* tree;     // the directories of both names
    const char* swapped;  // the one renamed away and made again
    const char* moved;    // where it goes
  };
  for (const Case& c : {Case{"ONE/SUB/DEEP", "ONE", "OLD1"}, Case{"TWO/SUB/DEEP", "TWO/SUB", "OLD2"},
                        Case{"SIX/SUB/DEEP", "SIX/SUB/DEEP", "OLD3"}}) {
    std::filesystem::create_directories(c.tree);
    const std::string dos_tree = dos_path_of(c.tree);
    DosFile file(dos_);
    ASSERT_TRUE(file.create(dos_tree + "\\A.TXT", Check::checked)) << c.swapped;
    file.close(Check::checked);
    std::error_code error;
    std::filesystem::rename(c.swapped, c.moved, error);
#ifndef _WIN32
    ASSERT_FALSE(error) << c.swapped << ": " << error.message();
#endif
    // Windows refuses to rename a directory held without FILE_SHARE_DELETE, as kept ones
    // are; Wine renames it all the same.
    std::filesystem::create_directories(c.tree);
    ASSERT_TRUE(file.create(dos_tree + "\\B.TXT", Check::checked)) << c.swapped;
    file.close(Check::checked);
    EXPECT_TRUE(std::filesystem::exists(std::string(c.tree) + "/B.TXT")) << c.swapped;
    if (std::filesystem::exists(c.moved)) {
      for (const auto& entry : std::filesystem::recursive_directory_iterator(c.moved)) {
        EXPECT_NE(entry.path().filename(), "B.TXT") << c.swapped << ": written into " << entry.path();
      }
    }
  }
}

TEST_F(DosFileTest, CreateEntersALinkedDirectoryOnlyWhenTold) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows: needs symbolic links, which Wine does not make (CreateSymbolicLinkW does nothing); Windows never lists or enters a reparse point";
#else
  std::filesystem::create_directory("outside");
  std::filesystem::create_directory_symlink("outside", "SUB");
  DosFile file(dos_);
  EXPECT_FALSE(file.create("SUB\\A.TXT", Check::unchecked));
  EXPECT_EQ(dos_.io().take(), ERR_PATH_NOT_FOUND);
  EXPECT_TRUE(std::filesystem::is_empty("outside"));
  EXPECT_TRUE(file.create("SUB\\A.TXT", Check::checked, Links::follow));
  file.close(Check::checked);
  EXPECT_TRUE(std::filesystem::exists("outside/A.TXT"));
#endif
}

TEST_F(DosFileTest, WorkFilesAreNeverOpenedThroughALink) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows: needs symbolic links, which Wine does not make (CreateSymbolicLinkW does nothing); Windows never lists or enters a reparse point";
#else
  test::write_file("target.dat", "someone else's");
  symlink("target.dat", "~~temp$$.dat");
  symlink("target.dat", "source.dat");
  const char* const work_files[] = {"~~temp$$.dat"};
  dos_.set_work_files(work_files);
  EXPECT_TRUE(dos_.is_work_file("~~TEMP$$.DAT"));
  for (const bool read_only : {false, true}) {
    DosFile file(dos_);
    EXPECT_FALSE(read_only ? file.open_read_only("~~temp$$.dat", Check::unchecked)
                           : file.open_existing("~~temp$$.dat", Check::unchecked));
    EXPECT_EQ(dos_.io().take(), ERR_ACCESS_DENIED);
    // Any other name is read through its link, as a directory search lists it.
    EXPECT_TRUE(read_only ? file.open_read_only("source.dat", Check::checked)
                          : file.open_existing("source.dat", Check::checked));
  }
  DosFile file(dos_);
  EXPECT_FALSE(file.create("~~temp$$.dat", Check::unchecked, Links::follow));
  EXPECT_EQ(dos_.io().take(), ERR_ACCESS_DENIED);
  EXPECT_EQ(test::read_file("target.dat"), "someone else's");
#endif
}

TEST_F(DosFileTest, AttributesGoToTheWrittenFileEvenAfterItsNameIsSwappedForALink) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows: needs symbolic links, which Wine does not make (CreateSymbolicLinkW does nothing); Windows never lists or enters a reparse point";
#else
  test::write_file("victim.dat", "outside");
  const auto victim_mode = std::filesystem::status("victim.dat").permissions();
  for (const uint8_t attributes : {uint8_t{0x21}, uint8_t{0x20}}) {
    DosFile file(dos_);
    ASSERT_TRUE(file.create("DEST.DAT", Check::checked));
    std::filesystem::rename("DEST.DAT", "written.dat");
    symlink("victim.dat", "DEST.DAT");
    file.set_attributes(attributes);
    struct stat info;
    stat("written.dat", &info);
    EXPECT_EQ((info.st_mode & 0222) == 0, attributes == 0x21);
    EXPECT_EQ(std::filesystem::status("victim.dat").permissions(), victim_mode);
    file.close(Check::checked);
    std::filesystem::remove("DEST.DAT");
    std::filesystem::permissions("written.dat", std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
    std::filesystem::remove("written.dat");
  }
#endif
}

TEST_F(DosFileTest, ShortReadsAndPendingErrors) {
  test::write_file("five.dat", "12345");
  DosFile file(dos_);
  ASSERT_TRUE(file.open_existing("FIVE.DAT", Check::checked));
  char buffer[16];
  EXPECT_EQ(file.read(buffer, 16, Check::checked), 5);  // with a count result: no error
  EXPECT_TRUE(file.at_end(Check::checked));
  file.seek(3, Check::checked);
  EXPECT_EQ(file.read_exact(buffer, 4, Check::unchecked), 2);
  EXPECT_EQ(dos_.io().code(), ERR_READ_FAULT);
  // The next checked operation stops with the pending error.
  const ProgramStop stop = stop_of([&] { file.seek(0, Check::checked); });
  EXPECT_EQ(stop.exit_status, ERR_READ_FAULT);
  EXPECT_EQ(stop.console_text, "Runtime error 100 at read FIVE.DAT.\r\n");
  EXPECT_FALSE(dos_.io().pending());
  file.close(Check::checked);
  EXPECT_EQ(file.read(buffer, 1, Check::unchecked), 0);
  EXPECT_EQ(dos_.io().take(), ERR_FILE_NOT_OPEN);
}

// The end test asks the host only where the file's size as last learnt is reached: a file
// that grew since is read on, one that shrank is met by the read that delivers nothing.
TEST_F(DosFileTest, TheEndTestSeesAFileThatGrewOrShrankAsItsReadsMeetIt) {
  char buffer[16];
  test::write_file("grows.dat", "12345");
  DosFile file(dos_);
  ASSERT_TRUE(file.open_read_only("grows.dat", Check::checked));
  EXPECT_EQ(file.read(buffer, 5, Check::checked), 5);
  std::ofstream("grows.dat", std::ios::app | std::ios::binary) << "678";
  EXPECT_FALSE(file.at_end(Check::checked));
  EXPECT_EQ(file.read(buffer, 16, Check::checked), 3);
  EXPECT_EQ(std::string(buffer, 3), "678");
  EXPECT_TRUE(file.at_end(Check::checked));
  EXPECT_EQ(file.position(Check::checked), 8);
  file.close(Check::checked);

  test::write_file("shrinks.dat", "0123456789");
  ASSERT_TRUE(file.open_read_only("shrinks.dat", Check::checked));
  EXPECT_EQ(file.read(buffer, 4, Check::checked), 4);
  std::filesystem::resize_file("shrinks.dat", 2);
  EXPECT_FALSE(file.at_end(Check::checked));
  EXPECT_EQ(file.read(buffer, 16, Check::checked), 0);
  EXPECT_TRUE(file.at_end(Check::checked));
  file.close(Check::checked);

  // Its own writes are its size: read back to their end.
  ASSERT_TRUE(file.create("MADE.DAT", Check::checked));
  EXPECT_TRUE(file.at_end(Check::checked));
  file.write("abcdef", 6, Check::checked);
  file.seek(2, Check::checked);
  EXPECT_FALSE(file.at_end(Check::checked));
  EXPECT_EQ(file.read(buffer, 16, Check::checked), 4);
  EXPECT_TRUE(file.at_end(Check::checked));
  EXPECT_EQ(file.size(Check::checked), 6);
  file.close(Check::checked);
}

// A work file looked at and closed for the reader that follows is that reader's file even
// where another took its name meanwhile; any other open between them ends that.
TEST_F(DosFileTest, AWorkFileClosedForItsReaderIsThatReadersFile) {
  const char* const work_files[] = {"work.dat"};
  dos_.set_work_files(work_files);
  char buffer[16];
  for (const bool other_open_between : {false, true}) {
    SCOPED_TRACE(other_open_between ? "another open between" : "nothing between");
    test::write_file("work.dat", "looked at");
    test::write_file("other.dat", "other");
    DosFile looked(dos_);
    ASSERT_TRUE(looked.open_read_only("work.dat", Check::checked));
    looked.close_for_reopen(Check::checked);
    EXPECT_FALSE(looked.is_open());
    std::filesystem::rename("work.dat", "moved.dat");
    test::write_file("work.dat", "put there");
    DosFile other(dos_);
    if (other_open_between) {
      ASSERT_TRUE(other.open_read_only("other.dat", Check::checked));
    }
    DosFile reader(dos_);
    ASSERT_TRUE(reader.open_read_only("work.dat", Check::checked));
    const int32_t got = reader.read(buffer, 16, Check::checked);
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(got)), other_open_between ? "put there" : "looked at");
    EXPECT_TRUE(reader.at_end(Check::checked));
    reader.close(Check::checked);
    other.close(Check::unchecked);
    dos_.io().take();
    std::filesystem::remove("moved.dat");
  }
}

// A collected source opens through its opener under its DOS name only, and its reads and
// size end at its size limit, also after a seek; another file of another name is as ever.
TEST_F(DosFileTest, ACollectedSourceEndsAtItsSizeLimit) {
  test::write_file("ten.dat", "0123456789");
  std::vector<SourceDirectory> directories = {{-1, ".", {}}};
  ASSERT_TRUE(DirectoryHandle::open(".").identity(directories[0].identity));
  SourceOpener opener(directories);
  const SourceLocation location{0, "ten.dat", false};
  dos_.open_as_source(".\\TEN.DAT", {&opener, &location, 6});
  DosFile file(dos_);
  ASSERT_TRUE(file.open_read_only(".\\TEN.DAT", Check::checked));
  EXPECT_EQ(file.size(Check::checked), 6);
  char buffer[16];
  EXPECT_EQ(file.read(buffer, 4, Check::checked), 4);
  EXPECT_FALSE(file.at_end(Check::checked));
  EXPECT_EQ(file.read(buffer, 16, Check::checked), 2);
  EXPECT_EQ(std::string(buffer, 2), "45");
  EXPECT_TRUE(file.at_end(Check::checked));
  EXPECT_EQ(file.read(buffer, 16, Check::checked), 0);
  file.seek(5, Check::checked);
  EXPECT_EQ(file.read(buffer, 16, Check::checked), 1);
  EXPECT_EQ(file.read_exact(buffer, 1, Check::unchecked), 0);
  EXPECT_EQ(dos_.io().take(), ERR_READ_FAULT);
  file.close(Check::checked);
  ASSERT_TRUE(file.open_read_only("TEN.DAT", Check::checked));
  EXPECT_EQ(file.size(Check::checked), 10);
  EXPECT_EQ(file.read(buffer, 16, Check::checked), 10);
  file.close(Check::checked);
#ifndef _WIN32  // Wine makes no symbolic links
  // Once the source has changed, its name opens it no more.
  std::filesystem::remove("ten.dat");
  std::filesystem::create_symlink("nine.dat", "ten.dat");
  test::write_file("nine.dat", "876543210");
  EXPECT_FALSE(file.open_read_only(".\\TEN.DAT", Check::unchecked));
  EXPECT_EQ(dos_.io().take(), ERR_ACCESS_DENIED);
  dos_.open_as_source({}, {});
  ASSERT_TRUE(file.open_read_only(".\\TEN.DAT", Check::checked));
  EXPECT_EQ(file.size(Check::checked), 9);
#endif
}

TEST_F(DosFileTest, AttributesMapToWritePermissions) {
  test::write_file("a.dat", "x");
  dos_.set_file_attributes("A.DAT", 0x21);
  struct stat info;
  stat("a.dat", &info);
  EXPECT_EQ(info.st_mode & 0222, 0u);
  dos_.set_file_attributes("a.dat", 0x20);
  stat("a.dat", &info);
  EXPECT_NE(info.st_mode & S_IWUSR, 0u);
  dos_.set_file_attributes("missing.dat", 0x01);  // failure ignored
}

TEST_F(DosFileTest, NamesWithEitherSeparatorAndTrailingDot) {
  std::filesystem::create_directories("Sub/Deep");
  test::write_file("Sub/Deep/readme", "r");
  DosFile file(dos_);
  EXPECT_TRUE(file.open_existing(".\\SUB\\DEEP\\README.", Check::checked));
  EXPECT_TRUE(file.open_existing("sub/deep/README", Check::checked));
  EXPECT_EQ(dos_.host_path("SUB\\DEEP\\NEW.DAT"), "Sub/Deep/NEW.DAT");
}

TEST(ConsoleFormat, RealsRoundToNearestWithTiesAwayFromZero) {
  struct Case {
    double value;
    int decimals;
    const char* text;
  };
  for (const Case& c : {Case{4096.0 / 32768 * 100, 0, "13"}, Case{100.0, 0, "100"}, Case{45.25, 1, "45.3"},
                        Case{0.04, 1, "0.0"}, Case{99.95, 1, "100.0"}, Case{7.0, 1, "7.0"}}) {
    EXPECT_EQ(format_fixed(c.value, c.decimals), c.text) << c.value;
  }
  Console console(-1, false);
  console.write_real(45.3, 5, 1);
  console.write_int(42, 5);
  console.write_int(123456789, 3);
  console.write(std::string_view("a\0b", 3));
  EXPECT_EQ(console.buffered(), " 45.3   42123456789a b");
}

}  // namespace
}  // namespace ixo

namespace ixo {
namespace {

TEST(ConsoleBreak, SigintStopsAtTheNextConsoleWriteWithStatus255) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows: Ctrl-Break is a console control event, and a test run under CTest has no console to raise it on";
#else
  install_break_handler();
  Console console(-1, false);
  console.write("before");
  raise(SIGINT);
  EXPECT_TRUE(break_requested());
  try {
    console.write("after");
    FAIL() << "no stop";
  } catch (const ProgramStop& stop) {
    EXPECT_EQ(stop.exit_status, 255);
    EXPECT_EQ(stop.console_text, "^C\r\n");
  }
  EXPECT_FALSE(break_requested());
  EXPECT_EQ(console.buffered(), "before");
  signal(SIGINT, SIG_DFL);
#endif
}

}  // namespace
}  // namespace ixo
