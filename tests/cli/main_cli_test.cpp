// End-to-end runs of the program entry: the banner, usage, --help, --version, credits and silent commands.
#include <gtest/gtest.h>

#include "common/cli_runner.h"
#include "cli/banner.h"

namespace ixo {
namespace {

using test::run_ixo;
using test::TempDir;

// Checks the program from outside: except for the first test, each one runs it with run_ixo in its
// own TempDir and compares status, console text and files left. The expected text is built from
// banner() and the constants below, or taken from another run of the same program. banner() gets
// its first line from banner_first_line(), whose columns the first test checks without starting
// the program. Work files planted before a run show whether that command deletes them.
std::string banner() {
  return banner_first_line() +
         "\r\n"
         "LZ77 with one adaptive Huffman code over literals, matches and end\r\n"
         "For testing only -- Don't use on important data\r\n"
         "\r\n"
         "Email: ixo@example.org\r\n"
         "WWW: https://ixo.example.org/\r\n"
         "FTP: ftp://ftp.example.org/pub/ixo/\r\n"
         "\r\n";
}

// Compared as a whole after banner(), so one changed space or line ending fails the test; its last
// line must stay equal to USAGE_END.
const char USAGE[] =
    "Usage:\r\n"
    "IXO <command> [/options] <filename[.IXO]> [filespec1] [filespec2] [filespecn]\r\n"
    "\r\n"
    "Commands:\r\n"
    " A   Add files to archive                L   List archive contents\r\n"
    " T   Test archive                        X   Extract files\r\n"
    " 1   List of cool guys\r\n"
    "\r\n"
    "Options:\r\n"
    " R   Recursively search into subdirs\r\n"
    " B   Use beat time format\r\n"
    " MM  Turn OFF multimedia detection (faster compression)\r\n";

// Opens with an empty line because it is appended straight to the output of a run without
// parameters.
const char HOST_OPTIONS[] =
    "\r\n"
    "Host options:\r\n"
    " -C DIR        Run the command in directory DIR (after the options)\r\n"
    " --help, -h    Show this text\r\n"
    " --version, -V Show the version line only\r\n";

using test::WORK_FILES;
const char USAGE_END[] = " MM  Turn OFF multimedia detection (faster compression)\r\n";

TEST(EntryCli, BannerFirstLineHasItsColumns) {
  const std::string line = banner_first_line();
  // Fatal on failure, because substr() throws when its start lies past the end; the word at 54 to
  // 62 and the date at 70 to 79 rely on this width.
  ASSERT_EQ(line.size(), 80u);
  EXPECT_EQ(line.substr(54, 9), "FREEWARE!");
  const std::string date = line.substr(70);
  ASSERT_EQ(date.size(), 10u);
  // Dashes at 2 and 5 split the ten characters into groups of two, two and four; the digits are
  // not checked.
  EXPECT_EQ(date[2], '-');
  EXPECT_EQ(date[5], '-');
  EXPECT_EQ(line.substr(0, 4), "IXO ");
}

TEST(EntryCli, NoParametersPrintsBannerAndUsageAndDeletesWorkFiles) {
  TempDir dir;
  // Planted so that their absence after the run proves a deletion.
  for (const char* name : WORK_FILES) test::write_file(dir / name, "stale");
  const auto result = run_ixo(dir.path(), {});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, banner() + USAGE);
  EXPECT_EQ(result.errors, "");
  for (const char* name : WORK_FILES) EXPECT_FALSE(std::filesystem::exists(dir / name)) << name;
}

TEST(EntryCli, UnknownCommandsPrintOnlyTheBanner) {
  TempDir dir;
  // The first element names its type so that the type of the list can be deduced. LIST begins with
  // a command letter yet is unknown, since the whole word has to match.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"LIST"}, {"Q"}, {"list", "arc"}, {"", "x"}}) {
    const auto result = run_ixo(dir.path(), args);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, banner());
  }
}

TEST(EntryCli, CreditsLeaveWorkFilesAlone) {
  TempDir dir;
  for (const char* name : WORK_FILES) test::write_file(dir / name, "kept");
  const auto result = run_ixo(dir.path(), {"1", "x", "y"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, banner() +
                               "Thanks to the following people:\r\n\r\n"
                               "The test team and the early users for betatesting\r\n"
                               "\r\n"
                               "The filter team for text preprocessor, multimedia filter and good ideas\r\n");
  // Comparing contents also catches a file that was deleted and made again.
  for (const char* name : WORK_FILES) EXPECT_EQ(test::read_file(dir / name), "kept") << name;
}

TEST(HelpCli, HelpAndHPrintBannerUsageAndHostOptions) {
  TempDir dir;
  const auto plain = run_ixo(dir.path(), {});
  ASSERT_EQ(plain.status, 0);
  // Makes sure the reference really ends with the usage before the host options are appended to
  // it.
  ASSERT_TRUE(plain.output.ends_with(USAGE_END));
  for (const char* word : {"--help", "-h"}) {
    // Planted again for each word, since the run before has deleted them.
    for (const char* name : WORK_FILES) test::write_file(dir / name, "stale");
    const auto result = run_ixo(dir.path(), {word});
    EXPECT_EQ(result.status, 0) << word;
    // The usage exactly as without parameters, then one line per host option.
    EXPECT_EQ(result.output, plain.output + HOST_OPTIONS) << word;
    EXPECT_EQ(result.errors, "") << word;
    for (const char* name : WORK_FILES) EXPECT_FALSE(std::filesystem::exists(dir / name)) << word << " " << name;
  }
  // Nothing was created, not even the archive .IXO that a bare command word implies.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(HelpCli, BannerFirstLineCarriesTheProjectVersion) {
  TempDir dir;
  const auto result = run_ixo(dir.path(), {"--help"});
  // The space after the version makes it match whole: were it 1.2, a banner showing 1.23 would
  // fail.
  EXPECT_TRUE(result.output.starts_with("IXO " IXO_VERSION " ")) << result.output.substr(0, 80);
}

TEST(HelpCli, OtherSpellingsAndCompanionsPrintOnlyTheBanner) {
  TempDir dir;
  const auto banner_only = run_ixo(dir.path(), {"Q"});
  ASSERT_EQ(banner_only.status, 0);
  // Without this check the comparisons below would also pass if every run printed the usage.
  ASSERT_EQ(banner_only.output.find("Usage:"), std::string::npos);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--HELP"}, {"-H"}, {"-help"}, {"--h"}, {"help"}, {"--help", "x"},
        {"-h", "-h"}}) {
    const auto result = run_ixo(dir.path(), args);
    EXPECT_EQ(result.status, 0) << args[0];
    EXPECT_EQ(result.output, banner_only.output) << args[0] << " (" << args.size() << " parameters)";
  }
}

TEST(HelpCli, VersionAndCapitalVPrintTheBannerFirstLineAloneAndTouchNothing) {
  TempDir dir;
  const auto help = run_ixo(dir.path(), {"--help"});
  // The 2 keeps the line ending. If none were found, npos + 2 would wrap to 1 and leave a single
  // character, which the next check rejects.
  const std::string first_line = help.output.substr(0, help.output.find("\r\n") + 2);
  ASSERT_TRUE(first_line.starts_with("IXO " IXO_VERSION " ")) << first_line;
  for (const char* name : WORK_FILES) test::write_file(dir / name, "stale");
  for (const char* word : {"--version", "-V"}) {
    const auto result = run_ixo(dir.path(), {word});
    EXPECT_EQ(result.status, 0) << word;
    EXPECT_EQ(result.output, first_line) << word;
    EXPECT_EQ(result.errors, "") << word;
    // It is no command: not even the work files are looked at.
    for (const char* name : WORK_FILES) EXPECT_TRUE(std::filesystem::exists(dir / name)) << word << " " << name;
  }
  // Not alone, or spelt otherwise, it is an unknown command word: the whole banner.
  const auto banner_only = run_ixo(dir.path(), {"Q"});
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--version", "x"}, {"--VERSION"}, {"-v"}, {"-version"}}) {
    const auto result = run_ixo(dir.path(), args);
    EXPECT_EQ(result.status, 0) << args[0];
    EXPECT_EQ(result.output, banner_only.output) << args[0] << " (" << args.size() << " parameters)";
  }
}

}  // namespace
}  // namespace ixo
