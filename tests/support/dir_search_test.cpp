// Tests of the directory search: DOS names and aliases, wildcards, entry kinds, attributes, times.
#include "support/platform/dir_search.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#ifndef _WIN32
#include <sys/socket.h>
#include <sys/un.h>
#endif

#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/scratch_dir.h"
#include "support/dos_date_time.h"
#include "support/platform/console.h"
#include "support/platform/dos.h"
#include "support/platform/dos_file.h"

namespace ixo {
namespace {

namespace fs = std::filesystem;

TEST(DosShortName, ValidNamesAreUpperCasedOthersNeedAnAlias) {
  struct Case {
    const char* host;
    const char* dos;
  };
  // "12345678.123" fills both fields exactly. Names fail for different reasons: nine base
  // characters, a four-letter extension, two dots, a leading or trailing dot, a space, a plus
  // sign, or a byte that is not UTF-8.
  const Case cases[] = {
      {"readme.txt", "README.TXT"}, {"A", "A"},         {"Zeta", "ZETA"},        {"x{1}.c~", "X{1}.C~"},
      {"12345678.123", "12345678.123"}, {"caf\xE9", ""}, {"Meeting notes.txt", ""}, {".bashrc", ""},
      {"data.tar.gz", ""},          {"abcdefghi", ""},  {"a.html", ""},          {"README.", ""},
      {".", ""},                    {"a+b.c", ""},      {"a b", ""},             {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(dos_short_name(c.host), c.dos) << c.host;
}

TEST(DosAlias, KeepsSixBaseCharactersTheNumberAndTheLastExtension) {
  struct Case {
    const char* host;
    int n;
    const char* alias;
  };
  // The base shrinks so that base, '~' and number fit in eight characters: six letters with ~1,
  // five with ~10, four with ~123. Dots inside the base vanish, so "data.tar" becomes DATATAR and
  // is cut to DATATA. Only what follows the last dot is the extension, cut to three characters;
  // the final dot of "..hidden.tar." leaves none. A base with no usable character, as in "+++",
  // yields just the tilde and number.
  const Case cases[] = {
      {"Meeting notes.txt", 1, "MEETIN~1.TXT"},
      {".bashrc", 1, "BASHRC~1"},
      {"data.tar.gz", 1, "DATATA~1.GZ"},
      {"a.txt", 1, "A~1.TXT"},
      {"page.html", 2, "PAGE~2.HTM"},
      {"longfilename.txt", 10, "LONGF~10.TXT"},
      {"longfilename.txt", 123, "LONG~123.TXT"},
      {"..hidden.tar.", 1, "HIDDEN~1"},
      {"+++", 3, "~3"},
  };
  for (const Case& c : cases) EXPECT_EQ(dos_alias(c.host, c.n), c.alias) << c.host << " " << c.n;
}

TEST(DosShortName, CharactersBecomeTheirCodePage437BytesAndOnlyAToZAreUpperCased) {
  struct Case {
    const char* host;
    const char* dos;
  };
  // Accented letters keep their case: é stays 0x82 and ü stays 0x81, while Ü has its own byte
  // 0x9A. Literals such as "\x81" "BUNG" are split because B is a hex digit and would otherwise be
  // read as part of the escape.
  const Case cases[] = {
      {"résumé.txt", "R\x82SUM\x82.TXT"},
      {"übung.doc", "\x81" "BUNG.DOC"},
      {"Übung.doc", "\x9A" "BUNG.DOC"},
      {"naïve", "NA\x8BVE"},
      {"ééééééé.ñ", "\x82\x82\x82\x82\x82\x82\x82.\xA4"},  // length counts characters, not bytes
      {"ééééééééé", ""},                                      // nine characters
      {"│box│.░", "\xB3" "BOX\xB3.\xB0"},
      {"日本.txt", ""},         // characters code page 437 lacks
      {"price€.txt", ""},
      {"smile☺", ""},           // a control code's picture is no name character
      {"caf\xC3", ""},          // not UTF-8
      {"\xC0\xAF", ""},         // an overlong '/'
      {"a\x1b.txt", ""},        // a control character
  };
  for (const Case& c : cases) EXPECT_EQ(dos_short_name(c.host), c.dos) << c.host;
}

TEST(DosAlias, DropsCharactersTheCodePageLacksAndNeverSplitsOne) {
  struct Case {
    const char* host;
    const char* alias;
  };
  // Characters are dropped before the base is cut to six, so "ab日本cdefg" gives ABCDEF and not AB
  // with a gap. The cut counts characters: nine é become six, each one whole. The extension is
  // filtered the same way, leaving X of "日本x".
  const Case cases[] = {
      {"abcdeé-long.txt", "ABCDE\x82~1.TXT"},
      {"ééééééééé.txt", "\x82\x82\x82\x82\x82\x82~1.TXT"},
      {"naïve résumé.doc", "NA\x8BVER~1.DOC"},
      {"über.tar.gz", "\x81" "BERTA~1.GZ"},
      {"ab日本cdefg.txt", "ABCDEF~1.TXT"},
      {"日本語のファイル.txt", "~1.TXT"},
      {"notes.日本x", "NOTES~1.X"},
      {"caf\xE9-long.txt", "CAF-LO~1.TXT"},      // Latin-1 é: an invalid byte, dropped
      {"\xC3\xC3\xC3" "abc.\xA9txt", "ABC~1.TXT"},  // cut sequences and a stray continuation byte
      {"a\xF0\x9F\x98\x80" "b.txt", "AB~1.TXT"},    // an emoji
  };
  for (const Case& c : cases) EXPECT_EQ(dos_alias(c.host, 1), c.alias) << c.host;
}

TEST(DosWildcardMatch, FollowsTheEightDotThreeFields) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  // Base and extension are matched as separate fields. '?' also accepts the end of a field, so
  // "A?.TXT" takes A.TXT. Whatever follows '*' within a field is ignored, so "R*E.*" takes RX.
  // Pattern fields are cut to 8 and 3 characters, which is why "*.html" finds PAGE~1.HTM. A
  // pattern without an extension takes only names without one, yet "*" still matches "..".
  // LONGNAME.TEXT does not fit the fields and fails even "*.*".
  const Case cases[] = {
      {"*.*", "README.TXT", true},   {"*.*", "README", true},       {"*.*", ".", true},
      {"*", "README", true},         {"*", "README.TXT", false},    {"*.", "README", true},
      {"*.TXT", "A.TXT", true},      {"*.txt", "A.TXT", true},      {"*.TXT", "A.TX", false},
      {"*.TXT", "README", false},    {"?.TXT", "A.TXT", true},      {"?.TXT", "AB.TXT", false},
      {"A?.TXT", "A.TXT", true},     {"A?.TXT", "AB.TXT", true},    {"R*E.*", "README.MD", true},
      {"R*E.*", "RX", true},         {"*.T*", "A.TXT", true},       {"*.T*", "A.C", false},
      {"readme.txt", "README.TXT", true}, {"README", "README.TXT", false}, {"*.html", "PAGE~1.HTM", true},
      {"ABCDEFGHIJ.TXT", "ABCDEFGH.TXT", true}, {"*.*", "LONGNAME.TEXT", false}, {"*", "..", true},
      {"*.TXT", ".", false},         {"", "A", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dos_wildcard_match(c.pattern, c.name), c.match) << c.pattern << " vs " << c.name;
  }
}

TEST(DosTimeFromHost, LocalTimeClampedToTheDosRange) {
  // Builds host times from local calendar fields, so the expected texts hold in whatever time zone
  // the tests run.
  auto local = [](int year, int month, int day, int hour, int minute, int second) {
    struct tm fields {};
    // struct tm counts years from 1900 and months from 0.
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    // A negative value lets mktime work out whether daylight saving applies; a fixed 0 or 1 could
    // move the result by an hour.
    fields.tm_isdst = -1;
    return static_cast<int64_t>(mktime(&fields));
  };
  // Unpacks and formats the packed value, so a mismatch prints as a readable date and not as a
  // number.
  auto text = [](uint32_t packed) {
    const DateTimeFields fields = unpack_dos_time(packed);
    return format_date(fields) + " " + format_time(fields, false);
  };
  // DOS keeps seconds in units of two, so 7 is stored as 3 and reads back as 6.
  EXPECT_EQ(text(dos_time_from_host(local(2001, 2, 3, 4, 5, 7))), "03-02-2001 04:05:06");
  EXPECT_EQ(text(dos_time_from_host(local(1980, 1, 1, 0, 0, 0))), "01-01-1980 00:00:00");
  EXPECT_EQ(text(dos_time_from_host(local(1979, 12, 31, 23, 59, 59))), "01-01-1980 00:00:00");
  EXPECT_EQ(text(dos_time_from_host(0)), "01-01-1980 00:00:00");
  // The packed year has seven bits counted from 1980, hence 2107 is the last. Second 59 becomes 58
  // by the two-second unit, so the upper clamp equals the last time that can be stored.
  EXPECT_EQ(text(dos_time_from_host(local(2107, 12, 31, 23, 59, 59))), "31-12-2107 23:59:58");
  EXPECT_EQ(text(dos_time_from_host(local(2108, 1, 1, 0, 0, 0))), "31-12-2107 23:59:58");
  // The year of either extreme is too large for the int in struct tm, so these inputs have to be
  // clamped without a usable calendar conversion.
  EXPECT_EQ(text(dos_time_from_host(INT64_MAX)), "31-12-2107 23:59:58");
  EXPECT_EQ(text(dos_time_from_host(INT64_MIN)), "01-01-1980 00:00:00");
}

class FindFilesTest : public test::ScratchDirTest {
 protected:
  // The default text is one byte long, and the size expected for GROUPW.TXT in AttributesAndSizes
  // depends on that.
  static void write_file(const std::string& name, const std::string& text = "x") { test::write_file(name, text); }
  // Keeps the order find_files returns, so comparisons against a list check the sorting as well as
  // the selection.
  std::vector<std::string> names(std::string_view pattern, uint8_t mask = ATTR_ALL_ENTRIES) {
    std::vector<std::string> result;
    for (const SearchResult& entry : find_files(dos_, pattern, mask)) result.push_back(entry.name);
    return result;
  }
  // Opens a file by its DOS name and returns its text. The tests write each host file's own name
  // into it, so the text tells which host file a DOS name reached. At most 100 bytes are read, so
  // test files must stay shorter. The marker for a failed open keeps that case apart from an empty
  // file.
  std::string contents(std::string_view dos_name) {
    DosFile file(dos_);
    if (!file.open_read_only(dos_name, Check::unchecked)) return "<cannot open>";
    char buffer[100];
    return std::string(buffer, static_cast<std::size_t>(file.read(buffer, sizeof buffer, Check::unchecked)));
  }

  // Declared before dos_, which takes it in its constructor.
  Console console_{-1, false};  // memory console; nothing is printed
  Dos dos_{console_};           // services of the run under test
};

using Names = std::vector<std::string>;

TEST_F(FindFilesTest, SortsByDosNameAfterTheDotEntriesAndGivesAliases) {
#ifdef _WIN32
  // Windows file names ignore case: "a.txt" and "A.TXT" cannot both exist there.
  for (const char* name : {"b.txt", "a.txt", "Meeting notes.txt", ".bashrc", "data.tar.gz", "Zeta"}) {
    write_file(name, name);
  }
  fs::create_directory("sub");
  EXPECT_EQ(names("*.*"),
            (Names{".", "..", "A.TXT", "B.TXT", "BASHRC~1", "DATATA~1.GZ", "MEETIN~1.TXT", "SUB", "ZETA"}));
  EXPECT_EQ(contents("A.TXT"), "a.txt");
#else
  // Both "a.txt" and "A.TXT" would be A.TXT. The host file already spelled that way keeps the
  // name, and the other gets the alias A~1.TXT although its own name is a valid short one.
  for (const char* name : {"b.txt", "a.txt", "Meeting notes.txt", ".bashrc", "data.tar.gz", "Zeta", "A.TXT"}) {
    write_file(name, name);
  }
  fs::create_directory("sub");
  EXPECT_EQ(names("*.*"), (Names{".", "..", "A.TXT", "A~1.TXT", "B.TXT", "BASHRC~1", "DATATA~1.GZ", "MEETIN~1.TXT",
                                 "SUB", "ZETA"}));
  // Every name shown opens its own host file.
  EXPECT_EQ(contents("A.TXT"), "A.TXT");
  EXPECT_EQ(contents("A~1.TXT"), "a.txt");
#endif
  EXPECT_EQ(contents("meetin~1.txt"), "Meeting notes.txt");
  // An alias is also resolved behind a directory part.
  EXPECT_EQ(contents(".\\DATATA~1.GZ"), "data.tar.gz");
  EXPECT_EQ(contents("BASHRC~1"), ".bashrc");
}

TEST_F(FindFilesTest, AliasNumbersAreTheSmallestFreeAndDoNotDependOnThePattern) {
  // The result follows the byte order of the host names. MEETIN~2.TXT comes first and keeps its
  // name; note A takes the free number 1; note B finds 1 and 2 taken and gets 3; "meetin~1.txt"
  // comes last, finds its own name in use and gets 4.
  for (const char* name : {"MEETIN~2.TXT", "Meeting notes A.txt", "Meeting notes B.txt", "meetin~1.txt"}) {
    write_file(name, name);
  }
  EXPECT_EQ(names("*.*"), (Names{".", "..", "MEETIN~1.TXT", "MEETIN~2.TXT", "MEETIN~3.TXT", "MEETIN~4.TXT"}));
  // Number 3 must stay 3 when the pattern selects a single entry, so aliases are settled over the
  // whole directory before the pattern is applied. Otherwise a name seen in one search could open
  // another file after the next.
  EXPECT_EQ(names("MEETIN~3.TXT"), (Names{"MEETIN~3.TXT"}));
  EXPECT_EQ(contents("MEETIN~1.TXT"), "Meeting notes A.txt");
  EXPECT_EQ(contents("MEETIN~2.TXT"), "MEETIN~2.TXT");
  EXPECT_EQ(contents("MEETIN~3.TXT"), "Meeting notes B.txt");
  EXPECT_EQ(contents("MEETIN~4.TXT"), "meetin~1.txt");
}

TEST_F(FindFilesTest, ManyCollisionsGoPastNine) {
  // Counting from 100 keeps the digits equally wide, so byte order is also numeric order. All
  // eleven names reduce to the base LONGFI and differ only in the alias number.
  for (int i = 0; i < 11; ++i) write_file("longfilename " + std::to_string(100 + i) + ".txt");
  const Names found = names("*.TXT");
  ASSERT_EQ(found.size(), 11u);
  // '~' sorts after the letters: the two-digit aliases, with their shorter base, come last.
  EXPECT_EQ(found[0], "LONGFI~1.TXT");
  EXPECT_EQ(found[8], "LONGFI~9.TXT");
  EXPECT_EQ(found[9], "LONGF~10.TXT");
  EXPECT_EQ(found[10], "LONGF~11.TXT");
}

TEST_F(FindFilesTest, WildcardsSelectEntries) {
  for (const char* name : {"a.txt", "b.TXT", "readme", "notes.md", "Meeting notes.txt", "page.html"}) write_file(name);
  fs::create_directory("docs");
  struct Case {
    const char* pattern;
    uint8_t mask;
    Names expected;
  };
  // Mask 0 leaves out directories and the dot entries, while ATTR_ALL_ENTRIES includes them. A
  // pattern may also be a full host name: "meeting NOTES.TXT" is found ignoring case and listed
  // under its alias. "README." with its bare dot means a name without extension.
  const Case cases[] = {
      {"*.*", 0, {"A.TXT", "B.TXT", "MEETIN~1.TXT", "NOTES.MD", "PAGE~1.HTM", "README"}},
      {"*.txt", ATTR_ALL_ENTRIES, {"A.TXT", "B.TXT", "MEETIN~1.TXT"}},
      {"*", ATTR_ALL_ENTRIES, {".", "..", "DOCS", "README"}},
      {"*", 0, {"README"}},
      {"?.TXT", ATTR_ALL_ENTRIES, {"A.TXT", "B.TXT"}},
      {"*.html", ATTR_ALL_ENTRIES, {"PAGE~1.HTM"}},
      {"meeting NOTES.TXT", ATTR_ALL_ENTRIES, {"MEETIN~1.TXT"}},
      {"page.html", ATTR_ALL_ENTRIES, {"PAGE~1.HTM"}},
      {"README", ATTR_ALL_ENTRIES, {"README"}},
      {"README.", ATTR_ALL_ENTRIES, {"README"}},
      {"nothing.*", ATTR_ALL_ENTRIES, {}},
      {"docs", ATTR_ALL_ENTRIES, {"DOCS"}},
      {"docs", 0, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(names(c.pattern, c.mask), c.expected) << c.pattern;
}

TEST_F(FindFilesTest, DirectoryPartIsFoundIgnoringCaseWithEitherSeparator) {
  fs::create_directories("Docs/inner");
  write_file("Docs/Long name.txt", "long");
  write_file("Docs/x.c");
  // The real directory is "Docs", so each pattern needs a lookup that ignores case, with backslash
  // and slash both taken as separators.
  for (const char* pattern : {"DOCS\\*.*", "docs/*.*", ".\\DOCS\\*.*", "./Docs/*.*"}) {
    EXPECT_EQ(names(pattern), (Names{".", "..", "INNER", "LONGNA~1.TXT", "X.C"})) << pattern;
  }
  EXPECT_EQ(contents("DOCS\\LONGNA~1.TXT"), "long");
  // The same lookup for an absolute path, whose last directory is spelled in the wrong case.
  EXPECT_EQ(names((scratch_dir() / "docs" / "*.txt").string()), (Names{"LONGNA~1.TXT"}));
  EXPECT_EQ(contents((scratch_dir() / "DOCS" / "LONGNA~1.TXT").string()), "long");
}

TEST_F(FindFilesTest, NamesInAndOutsideCodePage437AreShownAndOpenedByTheirDosNames) {
#ifdef _WIN32
  // Windows names are UTF-16: bytes that are not UTF-8 ("caf\xE9") name no file there.
  for (const char* name : {"résumé.txt", "abcdeé-long.txt", "日本.txt", "Über", "a.txt"}) {
    write_file(name, name);
  }
  fs::create_directory(test::host_path("Café"));
  write_file("Café/naïve.c", "inner");
  EXPECT_EQ(names("*.*"), (Names{".", "..", "A.TXT", "ABCDE\x82~1.TXT", "CAF\x82", "R\x82SUM\x82.TXT", "~1.TXT",
                                 "\x9A" "BER"}));
#else
  for (const char* name : {"résumé.txt", "abcdeé-long.txt", "日本.txt", "caf\xE9", "Über", "a.txt"}) {
    write_file(name, name);
  }
  fs::create_directory("Café");
  write_file("Café/naïve.c", "inner");
  // Names are compared as unsigned bytes. '~' is 0x7E, so CAF~1 precedes CAF with 0x82, and ~1.TXT
  // comes after the letters but before 0x9A. With signed bytes the accented names would move to
  // the front.
  EXPECT_EQ(names("*.*"), (Names{".", "..", "A.TXT", "ABCDE\x82~1.TXT", "CAF~1", "CAF\x82", "R\x82SUM\x82.TXT",
                                 "~1.TXT", "\x9A" "BER"}));
#endif
  EXPECT_EQ(contents("R\x82SUM\x82.TXT"), "résumé.txt");
  EXPECT_EQ(contents("abcde\x82~1.txt"), "abcdeé-long.txt");
  EXPECT_EQ(contents("~1.TXT"), "日本.txt");
#ifndef _WIN32
  EXPECT_EQ(contents("CAF~1"), "caf\xE9");
#endif
  EXPECT_EQ(contents("\x9A" "BER"), "Über");
  // Lookups without a search: the UTF-8 form of the DOS bytes, then ignoring ASCII case.
  Dos fresh(console_);
  EXPECT_EQ(fresh.host_path("CAF\x82\\NA\x8BVE.C"), "Café/naïve.c");
  EXPECT_EQ(fresh.host_path("r\x82sum\x82.TXT"), "résumé.txt");
  // A command line's names arrive in code page 437; one it cannot hold is found as it is.
  EXPECT_EQ(names("r\x82sum\x82.*"), (Names{"R\x82SUM\x82.TXT"}));
  // In its DOS bytes this name is longer than 8.3, so it is matched against the host name and
  // listed under the alias.
  EXPECT_EQ(names("ABCDE\x82-LONG.TXT"), (Names{"ABCDE\x82~1.TXT"}));
  EXPECT_EQ(names("日本.TXT"), (Names{"~1.TXT"}));
#ifndef _WIN32
  EXPECT_EQ(names("caf\xE9"), (Names{"CAF~1"}));
#endif
  // The directory part also arrives in code page 437 and in lower case. Mask 0 leaves out the dot
  // entries, so only the file remains.
  EXPECT_EQ(names("caf\x82\\*.*", 0), (Names{"NA\x8BVE.C"}));
}

TEST_F(FindFilesTest, MissingDirectoryAndDrivesGiveNothing) {
  write_file("a.txt");
  EXPECT_TRUE(names("missing\\*.*").empty());
  // A regular file used as the directory part gives an empty result, just like a missing
  // directory.
  EXPECT_TRUE(names("a.txt\\*.*").empty());
  EXPECT_TRUE(names("C:*.*").empty());
#ifndef _WIN32  // on Windows "C:\" is the root of drive C
  EXPECT_TRUE(names("C:\\*.*").empty());
#endif
}

TEST_F(FindFilesTest, OnlyRegularFilesDirectoriesAndLinksToFilesAreListed) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no FIFOs or sockets in directories, and lists no link (a reparse point) at all";
#else
  write_file("target.txt", "twelve bytes");
  fs::create_directory("realdir");
  // Of the three links only the one that leads to a regular file may be listed. The link to a
  // directory, the dangling one, the FIFO and the socket must be absent from the "*.*" result
  // below.
  fs::create_symlink("target.txt", "link.txt");
  fs::create_directory_symlink("realdir", "dirlink");
  fs::create_symlink("missing.txt", "dangling.txt");
  ASSERT_EQ(mkfifo("pipe", 0644), 0);
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path is a short fixed array; snprintf bounds the copy and ends it with a zero.
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", (scratch_dir() / "sock").c_str());
  // Binding is what makes the socket's entry in the directory; socket() alone creates no name.
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(names("*.*"), (Names{".", "..", "LINK.TXT", "REALDIR", "TARGET.TXT"}));
  close(sock);
  const std::vector<SearchResult> found = find_files(dos_, "LINK.TXT", ATTR_ALL_ENTRIES);
  ASSERT_EQ(found.size(), 1u);
  // Size and attributes are those of the target: "twelve bytes" has 12 characters, whereas the
  // link itself would report the length of the path it holds.
  EXPECT_EQ(found[0].size, 12);
  EXPECT_EQ(found[0].attributes, ATTR_ARCHIVE);
  EXPECT_EQ(contents("LINK.TXT"), "twelve bytes");
#endif
}

TEST_F(FindFilesTest, AttributesAndSizes) {
  write_file("plain.txt", "12345");
  write_file("locked.txt", "123");
  ASSERT_EQ(chmod("locked.txt", 0444), 0);
  write_file("groupw.txt");
  // 0464 lets the group write but not the owner. The file is still expected to be read-only, so
  // the owner's write bit decides and not just any write bit.
  ASSERT_EQ(chmod("groupw.txt", 0464), 0);
  fs::create_directory("sub");
  {
#ifdef _WIN32
    std::ofstream("huge.bin").close();
    fs::resize_file("huge.bin", std::uintmax_t{3} << 30);
#else
    const int fd = open("huge.bin", O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    // Extends the file without writing data. 3 << 30 is 3221225472, more than a signed 32-bit size
    // can hold, and the operand must be 64-bit before the shift or the shift itself would
    // overflow.
    ASSERT_EQ(ftruncate(fd, int64_t{3} << 30), 0);
    close(fd);
#endif
  }
  const std::vector<SearchResult> found = find_files(dos_, "*.*", ATTR_ALL_ENTRIES);
  // Has to be an ASSERT: the loop below indexes expected by the position in found, and a longer
  // result would run past its end.
  ASSERT_EQ(found.size(), 7u);
  struct Expected {
    const char* name;
    uint8_t attributes;
    int64_t size;
  };
  // Listed in the order the search sorts them. Directories carry neither the archive bit nor a
  // size.
  const Expected expected[] = {
      {".", ATTR_DIRECTORY, 0},           {"..", ATTR_DIRECTORY, 0},
      {"GROUPW.TXT", ATTR_ARCHIVE | ATTR_READ_ONLY, 1}, {"HUGE.BIN", ATTR_ARCHIVE, int64_t{3} << 30},
      {"LOCKED.TXT", ATTR_ARCHIVE | ATTR_READ_ONLY, 3}, {"PLAIN.TXT", ATTR_ARCHIVE, 5},
      {"SUB", ATTR_DIRECTORY, 0},
  };
  for (std::size_t i = 0; i < found.size(); ++i) {
    EXPECT_EQ(found[i].name, expected[i].name);
    EXPECT_EQ(found[i].attributes, expected[i].attributes) << expected[i].name;
    EXPECT_EQ(found[i].size, expected[i].size) << expected[i].name;
  }
}

TEST_F(FindFilesTest, TimestampsAreLocalModificationTimesClamped) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows: the C run-time has no utimensat; the same clamping is checked through dos_time_from_host";
#else
  write_file("old.txt");
  write_file("now.txt");
  write_file("future.txt");
  // Element 0 is the access time and element 1 the modification time; the search reports the
  // second.
  auto set_mtime = [](const char* name, int64_t seconds) {
    const timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
    return utimensat(AT_FDCWD, name, times, 0);
  };
  const int64_t now = 1700000000;  // 2023
  ASSERT_EQ(set_mtime("old.txt", 86400 * 365), 0);              // 1971
  ASSERT_EQ(set_mtime("now.txt", now), 0);
  // Beyond the range of a 32-bit time as well as past 2107, so the value must travel in 64 bits
  // until it is clamped.
  ASSERT_EQ(set_mtime("future.txt", int64_t{8000000000}), 0);  // 2223
  const std::vector<SearchResult> found = find_files(dos_, "*.TXT", ATTR_ALL_ENTRIES);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].name, "FUTURE.TXT");
  EXPECT_EQ(found[0].timestamp, dos_time_from_host(INT64_MAX));
  EXPECT_EQ(found[1].name, "NOW.TXT");
  EXPECT_EQ(found[1].timestamp, dos_time_from_host(now));
  // 1700000000 falls in the middle of November, so the year is 2023 in every time zone.
  EXPECT_EQ(unpack_dos_time(found[1].timestamp).year, 2023);
  EXPECT_EQ(found[2].name, "OLD.TXT");
  // The date is in the upper 16 bits: year offset 0, month 1 shifted by 5 and day 1 make 0x21. The
  // lower half, the time, is zero.
  EXPECT_EQ(found[2].timestamp, 0x00210000u);  // 1980-01-01 00:00:00
#endif
}

}  // namespace
}  // namespace ixo
