// Command-line parsing: switches, archive names, file specifications, the "/" rule for host paths.
#include "cli/command_line.h"

#include <gtest/gtest.h>

#include <set>

namespace ixo {
namespace {

// Checks how a list of parameters becomes the command, the switches, the archive name and the file
// specifications. Two tests run tables of cases, and the others look at single rules: a slash
// parameter that names a file, the archive's extension, and the -C directory. The parser learns
// whether a file exists only through a function passed to it, so the tests touch no disk.
// parse_command_line_and_directory returns the same options as parse_command_line, together with
// the optional directory.
struct ParseCase {
  std::vector<std::string> parameters;
  std::string command;
  // Set by /r, /b and /mm, in this order. Letter case does not matter, but the whole parameter
  // must match: /REC does not set recurse.
  bool recurse, beat_time, no_multimedia;
  std::string archive_name;
  std::vector<std::string> file_specs;
};

TEST(CommandLine, ParsesTheTableOfCases) {
  const std::string sixty(60, 'N');
  // Position decides what a slash parameter is: /r before the archive name is a switch, while /R
  // after ARC is a file specification. Before the name, an unknown one such as /x is dropped, but
  // /tmp/a.ixo, with a further slash in it, is taken as the archive. The command and the archive
  // name are put in upper case, while file specifications stay as typed.
  const std::vector<ParseCase> cases = {
      {{"a", "/mm", "/r", "arc"}, "A", true, false, true, "ARC.IXO", {}},
      {{"A", "ARC", "/R"}, "A", false, false, false, "ARC.IXO", {"/R"}},
      {{"L", "arc."}, "L", false, false, false, "ARC.IXO", {}},
      {{"L", "arc.x"}, "L", false, false, false, "ARC.X", {}},
      {{"L", ".\\arc"}, "L", false, false, false, ".\\ARC", {}},
      {{"L", "/B", "/x", "/REC"}, "L", false, true, false, ".IXO", {}},
      {{"T"}, "T", false, false, false, ".IXO", {}},
      {{"add", "x", "*.txt", "Sub\\*.C"}, "ADD", false, false, false, "X.IXO", {"*.txt", "Sub\\*.C"}},
      {{"LIST", "arc"}, "LIST", false, false, false, "ARC.IXO", {}},
      {{"l", sixty + "xyz"}, "L", false, false, false, sixty + "XYZ.IXO", {}},
      {{"a", "/backups/project-nightly-2026-12-24.ixo"}, "A", false, false, false, "/BACKUPS/PROJECT-NIGHTLY-2026-12-24.IXO", {}},
      {{"l", "dir.d\\arc"}, "L", false, false, false, "DIR.D\\ARC", {}},
      {{"l", "/tmp/a.ixo"}, "L", false, false, false, "/TMP/A.IXO", {}},
      {{"l", "/r", "/b", "/mm"}, "L", true, true, true, ".IXO", {}},
  };
  for (const auto& c : cases) {
    // Labels a failure with the parameter after the command, or with the command itself in the row
    // that has nothing else.
    SCOPED_TRACE(c.parameters.size() > 1 ? c.parameters[1] : c.parameters[0]);
    // Reports that no file exists, so slash parameters are judged by their form alone.
    const Options options = parse_command_line(c.parameters, [](const std::string&) { return false; });
    EXPECT_EQ(options.command, c.command);
    EXPECT_EQ(options.recurse, c.recurse);
    EXPECT_EQ(options.beat_time, c.beat_time);
    EXPECT_EQ(options.no_multimedia, c.no_multimedia);
    EXPECT_EQ(options.archive_name, c.archive_name);
    EXPECT_EQ(options.file_specs, c.file_specs);
  }
}

TEST(CommandLine, ASlashParameterNamingAnExistingFileIsTheArchive) {
  const std::set<std::string> existing = {"/R"};
  const Options options =
      parse_command_line({"l", "/R", "x"}, [&](const std::string& name) { return existing.count(name) > 0; });
  // The same /R that would be a switch names a file here, so it is used up as the archive name and
  // does not also set the flag.
  EXPECT_FALSE(options.recurse);
  // The file was looked up as typed, without an extension; .IXO is added to the name afterwards.
  EXPECT_EQ(options.archive_name, "/R.IXO");
  EXPECT_EQ(options.file_specs, std::vector<std::string>{"x"});
}

TEST(CommandLine, ArchiveNameGetsItsExtensionFromTheFirstDotOnly) {
  EXPECT_EQ(make_archive_name(""), ".IXO");
  // Text after the first dot counts as an extension, so nothing is added. With "x." nothing
  // follows the dot and IXO is filled in.
  EXPECT_EQ(make_archive_name("a.b.c"), "A.B.C");
  EXPECT_EQ(make_archive_name("x."), "X.IXO");
  // The first dot belongs to the .. of the path, and since more text follows it, the name passes
  // as having an extension and gets none.
  EXPECT_EQ(make_archive_name("..\\out"), "..\\OUT");
}

TEST(CommandLine, DashCAfterTheSwitchesNamesTheDirectoryAndTheArchiveFollows) {
  const auto none = [](const std::string&) { return false; };
  const CommandLine line = parse_command_line_and_directory({"a", "/r", "-C", "Src Dir", "arc", "*.txt"}, none);
  ASSERT_TRUE(line.directory.has_value());
  EXPECT_EQ(*line.directory, "Src Dir");  // a host path, kept as given
  EXPECT_TRUE(line.options.recurse);
  EXPECT_EQ(line.options.archive_name, "ARC.IXO");
  EXPECT_EQ(line.options.file_specs, std::vector<std::string>{"*.txt"});
  // parse_command_line gives the same options, without the directory.
  EXPECT_EQ(parse_command_line({"a", "/r", "-C", "Src Dir", "arc", "*.txt"}, none).archive_name, "ARC.IXO");
  // With no archive name after it, the archive name is empty as without -C.
  const CommandLine bare = parse_command_line_and_directory({"x", "-C", "out"}, none);
  EXPECT_EQ(bare.directory, std::optional<std::string>("out"));
  // The directory does not take the place of the archive name, which is still missing and becomes
  // the bare extension.
  EXPECT_EQ(bare.options.archive_name, ".IXO");
}

TEST(CommandLine, DashCElsewhereKeepsItsOldMeaning) {
  const auto none = [](const std::string&) { return false; };
  struct Case {
    std::vector<std::string> parameters;
    std::string archive_name;
    std::vector<std::string> file_specs;
  };
  // To name a directory, -C must be a capital, stand before the archive name, and be followed by a
  // separate parameter. Each row breaks one of these conditions.
  const std::vector<Case> cases = {
      {{"l", "-C"}, "-C.IXO", {}},                          // nothing after it: the archive name
      {{"l", "-c", "out", "arc"}, "-C.IXO", {"out", "arc"}},  // only the capital letter
      {{"a", "arc", "-C", "out"}, "ARC.IXO", {"-C", "out"}},  // after the archive name: file specifications
      {{"x", "-Cout", "arc"}, "-COUT.IXO", {"arc"}},         // the directory is a parameter of its own
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.parameters[1]);
    const CommandLine line = parse_command_line_and_directory(c.parameters, none);
    // The directory must be absent, not merely empty. The first two rows end in the same archive
    // name, -C.IXO, because -c is put in upper case like any other name.
    EXPECT_FALSE(line.directory.has_value());
    EXPECT_EQ(line.options.archive_name, c.archive_name);
    EXPECT_EQ(line.options.file_specs, c.file_specs);
  }
}

}  // namespace
}  // namespace ixo
