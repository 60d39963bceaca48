// Which entry paths and names Extract accepts: only those that stay below its directory.
#include "archive/extract_safety.h"

#include <gtest/gtest.h>

#include <string>

namespace ixo {
namespace {

// An entry path may be empty, meaning the extraction directory itself, and its last separator is
// optional. Both slashes count as separators, and one bad component refuses the path at whatever
// depth it stands.
TEST(ExtractSafety, EntryPaths) {
  struct Case {
    // A std::string rather than a char pointer, so that the case with byte 0 keeps its full length
    // of 2 instead of ending at once.
    std::string path;
    bool safe;
  };
  const Case cases[] = {
      {"", true},
      {"SUB\\", true},
      {"SUB", true},
      {"SUB\\DEEP\\", true},
      {"SUB/DEEP/", true},
      {"A.B\\C\\", true},
      {"..\\", false},
      {"..", false},
      {"..\\..\\X\\", false},
      {".\\", false},
      {"...\\", false},
      {"SUB\\..\\..\\", false},
      {"SUB\\.\\", false},
      {"\\ABS\\", false},
      {"/abs/", false},
      {"\\", false},
      {"C:\\", false},
      {"C:X\\", false},
      {"SUB\\C:\\", false},
      {"A\\\\B\\", false},
      {"A//B/", false},
      {"A\\\\", false},
      // The work files' names, in any case and with trailing dots, at any depth.
      {"$$TEMP~~.DAT\\", false},
      {"~~temp$$.out\\", false},
      {"SUB\\~~TEMP$$.DAT.\\", false},
      {"~~TEMP$$.OUT..", false},
      {"$$TEMP~~\\", true},
      {"X$$TEMP~~.DAT\\", true},
      // Control bytes, byte 0 included.
      {std::string("\0\\", 2), false},
      {"D\1\\", false},
      {"SUB\\A\x1f" "B\\", false},
      {"SUB\x7f\\", false},
      {"\xE9T\xC9\\", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_safe_entry_path(c.path), c.safe) << c.path;
}

// Names follow stricter rules than paths: an empty name is refused, and so is any separator. Dots
// are refused when the name has nothing else, so X..Y and .PROFILE pass.
TEST(ExtractSafety, EntryNames) {
  struct Case {
    std::string name;
    bool safe;
  };
  // The literal "A\x1f" "B" is split because B is a hex digit and would otherwise be read as part
  // of the escape.
  const Case cases[] = {
      {"README.", true},
      {"A.TXT", true},
      {"X..Y", true},
      {".PROFILE", true},
      {"", false},
      {".", false},
      {"..", false},
      {"...", false},
      {"X/Y", false},
      {"..\\Z", false},
      {"C:X", false},
      {"A\tB", false},
      {"A\x1f" "B", false},
      {"A\x7f", false},
      {"\xE9T\xC9.TXT", true},
      {"$$TEMP~~.DAT", false},
      {"~~temp$$.dat.", false},
      {"~~TEMP$$.OUT", false},
      {"~~TEMP$$.OUX", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_safe_entry_name(c.name), c.safe) << c.name;
}

// On Windows a device name opens the device and a trailing blank is cut off: such names
// would write elsewhere than the entry says, so they are unsafe there; elsewhere they are
// names like any other. A trailing dot only means "no extension" (README. is README).
TEST(ExtractSafety, NamesWindowsWouldNotMakeAsTheyAreAreUnsafeThere) {
  struct Case {
    bool path;  // an entry path (a directory component) rather than a name
    std::string text;
    bool safe_on_windows;
  };
  const Case cases[] = {
      {false, "CON", false},     {false, "NUL.TXT", false},  {false, "com1.dat", false}, {false, "LPT9", false},
      {false, "AUX.", false},    {false, "A ", false},       {false, "A .", false},      {false, "README.", true},
      {false, "COM10", true},    {false, "CONSOLE", true},   {true, "PRN\\", false},    {true, "SUB\\NUL\\", false},
      {true, "SUB \\", false},   {true, "SUB.\\", true},     {true, "CONFIG\\", true},
      {false, "A*B", false},     {false, "WHY?.TXT", false}, {false, "A\"B", false},     {false, "A<B", false},
      {false, "A>B", false},     {false, "A|B", false},      {false, "SUB<1", false},
      {true, "S?B\\", false},    {true, "S|B\\", false},
  };
  for (const Case& c : cases) {
#ifdef _WIN32
    const bool expected = c.safe_on_windows;
#else
    const bool expected = true;
#endif
    EXPECT_EQ(c.path ? is_safe_entry_path(c.text) : is_safe_entry_name(c.text), expected) << c.text;
  }
}

}  // namespace
}  // namespace ixo
