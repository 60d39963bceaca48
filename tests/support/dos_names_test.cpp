// Tests of the conversion between code page 437 names and UTF-8 host names, and of the screen form of names.
#include "support/platform/dos_names.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

#include "common/utf8_check.h"
#include "support/platform/console.h"
#include "support/platform/io_errors.h"
#include "support/platform/program_stop.h"

namespace ixo {
namespace {

using test::is_valid_utf8;


TEST(CodePage437, EveryByteFrom128To255RoundTripsThroughItsHostName) {
  std::set<std::string> host_forms;
  std::string all_bytes;
  for (int byte = 128; byte < 256; ++byte) {
    const std::string dos(1, static_cast<char>(byte));
    all_bytes += dos;
    const std::string host = host_name_from_dos(dos);
    EXPECT_TRUE(is_valid_utf8(host)) << byte;
    EXPECT_GE(host.size(), 2u) << byte;  // never an ASCII character
    EXPECT_EQ(dos_name_from_host(host), dos) << byte;
    host_forms.insert(host);
  }
  EXPECT_EQ(host_forms.size(), 128u);  // no two bytes share a character
  EXPECT_EQ(dos_name_from_host(host_name_from_dos(all_bytes)), all_bytes);
}

TEST(CodePage437, KnownCharactersBothWays) {
  struct Case {
    const char* dos;
    const char* host;
  };
  const Case cases[] = {
      {"R\x82SUM\x82.TXT", "RéSUMé.TXT"}, {"\x9A", "Ü"}, {"\x80\x87", "Çç"}, {"\xE1", "ß"}, {"\xA9", "⌐"},
      {"\xC3\xA9", "├⌐"},  // the UTF-8 bytes of é, read on DOS
      {"\xB0\xDB\xFE", "░█■"}, {"\xE3\xEA", "πΩ"}, {"\x9E", "₧"}, {"\xFF", "\xC2\xA0"}, {"README.TXT", "README.TXT"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(host_name_from_dos(c.dos), c.host) << c.host;
    EXPECT_EQ(dos_name_from_host(c.host), c.dos) << c.host;
  }
}

TEST(CodePage437, HostNamesOutsideTheCodePageOrNotUtf8HaveNoDosName) {
  const char* cases[] = {
      "日本.txt",            // characters code page 437 lacks
      "\xE2\x82\xAC",        // the euro sign
      "\xE2\x98\xBA",        // U+263A: a picture of a control code, no name character
      "\xC2\xA7",            // U+00A7: likewise (code 21)
      "caf\xE9",             // Latin-1, not UTF-8
      "\xC3",                // a cut sequence
      "\xC3(",               // a lead byte without its continuation
      "\xA9",                // a stray continuation byte
      "\xC0\xAF",            // an overlong '/'
      "\xE0\x80\xAE",        // an overlong '.'
      "\xED\xA0\x80",        // a surrogate
      "\xF4\x90\x80\x80",    // beyond U+10FFFF
  };
  for (const char* host : cases) EXPECT_EQ(dos_name_from_host(host), std::nullopt) << host;
  // ASCII, control characters included, is its own byte.
  EXPECT_EQ(dos_name_from_host(std::string("a\x01\x1b\x7f", 4)), std::string("a\x01\x1b\x7f", 4));
}

TEST(CodePage437, PathsConvertComponentByComponent) {
  EXPECT_EQ(dos_path_from_host("café/ré*.txt"), "caf\x82/r\x82*.txt");
  EXPECT_EQ(dos_path_from_host("Über\\naïve.doc"), "\x9A" "ber\\na\x8Bve.doc");
  // A component code page 437 cannot hold stays as the host bytes it is.
  EXPECT_EQ(dos_path_from_host("/home/日本/é.ixo"), "/home/日本/\x82.ixo");
  EXPECT_EQ(dos_path_from_host("/tmp/caf\xE9/"), "/tmp/caf\xE9/");
  EXPECT_EQ(dos_path_from_host(""), "");

  EXPECT_EQ(host_path_from_dos("SUB\\R\x82SUM\x82.TXT"), "SUB/RéSUMé.TXT");
  EXPECT_EQ(host_path_from_dos("README."), "README");
  EXPECT_EQ(host_path_from_dos("\x9A\\DIR.\\A.B"), "Ü/DIR/A.B");
}

TEST(CodePage437, ScreenFormShowsPicturesForControlCodesAndNeverAnEscape) {
  struct Case {
    std::string dos;
    const char* shown;
  };
  const Case cases[] = {
      {"README.TXT", "README.TXT"},
      {std::string("A.TXT\0\0", 7), "A.TXT  "},
      {"\x01\x02\x1F\x7F", "☺☻▼⌂"},
      {"\x1B[2J", "←[2J"},
      {"\x1B]52;c;SGVsbG8=\x07", "←]52;c;SGVsbG8=•"},
      {"\r\n\b\t", "♪◙◘○"},
      {"R\x82SUM\x82.TXT", "RéSUMé.TXT"},
  };
  for (const Case& c : cases) EXPECT_EQ(console_text_from_dos(c.dos), c.shown) << c.shown;

  std::string every_byte;
  for (int byte = 0; byte < 256; ++byte) every_byte += static_cast<char>(byte);
  const std::string shown = console_text_from_dos(every_byte);
  EXPECT_TRUE(is_valid_utf8(shown));
  for (char c : shown) {
    const auto byte = static_cast<unsigned char>(c);
    EXPECT_TRUE(byte >= 0x20 && byte != 0x7F) << static_cast<int>(byte);
  }
}

TEST(ConsoleNames, NamesAreShownInTheirScreenFormAndTheProgramsOwnBytesAsTheyAre) {
  Console console(-1, false);
  console.write("Testing ");
  console.write_name(std::string("\x1B[2J\x82.\0\0", 8));
  console.write("\b\b\b..OK\r\n");
  EXPECT_EQ(console.buffered(), "Testing ←[2Jé.  \b\b\b..OK\r\n");
}

TEST(ConsoleNames, RuntimeErrorsShowTheFileNameAsEveryNameIsShown) {
  try {
    io_error_stop(ERR_ACCESS_DENIED, "create \x1B[2J\\R\x82SUM\x82.TXT");
    FAIL() << "io_error_stop returned";
  } catch (const ProgramStop& stop) {
    EXPECT_EQ(stop.exit_status, 5);
    EXPECT_EQ(stop.console_text, "Runtime error 005 at create ←[2J\\RéSUMé.TXT.\r\n");
  }
}

}  // namespace
}  // namespace ixo
