// The banner, the usage text and the credits screen, byte for byte with CR LF.
#include "cli/banner.h"

#include "support/platform/console.h"
#include "support/platform/program_stop.h"

namespace ixo {
namespace {

// Ten characters starting at column 71 end the line exactly at column 80, so a date of another
// length changes the banner's width.
constexpr char RELEASE_DATE[] = "22-12-2026";  // day-first
constexpr std::size_t FREEWARE_COLUMN = 55;
constexpr std::size_t DATE_COLUMN = 71;

// Columns count from 1: the line is filled to column - 1 characters, so the next text appended
// starts on that column. For column 55 a shorter line grows to 54 characters. A line already that
// long stays as it is, and the next text follows it without a blank.
void pad_to_column(std::string& line, std::size_t column) {
  if (line.size() < column - 1) line.append(column - 1 - line.size(), ' ');
}

}  // namespace

// IXO_VERSION is joined to its neighbours at compile time, so it must be a string literal. Once
// version and credit together exceed 54 characters, "FREEWARE!" moves right of its column.
std::string banner_first_line() {
  std::string line = "IXO " IXO_VERSION " - file archiver, by the IXO team";
  pad_to_column(line, FREEWARE_COLUMN);
  line += "FREEWARE!";
  pad_to_column(line, DATE_COLUMN);
  line += RELEASE_DATE;
  return line;
}

void write_banner(Console& console) {
  console.write(banner_first_line() + "\r\n");
  console.write("LZ77 with one adaptive Huffman code over literals, matches and end\r\n");
  console.write("For testing only -- Don't use on important data\r\n");
  console.write("\r\n");
  console.write("Email: ixo@example.org\r\n");
  console.write("WWW: https://ixo.example.org/\r\n");
  console.write("FTP: ftp://ftp.example.org/pub/ixo/\r\n");
  console.write("\r\n");
  console.flush();
}

void write_usage(Console& console) {
  console.write(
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
      " MM  Turn OFF multimedia detection (faster compression)\r\n");
  console.flush();
}

void write_host_options(Console& console) {
  console.write(
      "\r\n"
      "Host options:\r\n"
      " -C DIR        Run the command in directory DIR (after the options)\r\n"
      " --help, -h    Show this text\r\n"
      " --version, -V Show the version line only\r\n");
  console.flush();
}

void show_credits(Console& console) {
  console.write("Thanks to the following people:\r\n\r\n");
  // Color 11 marks the names; each is followed by a return to 7, so the joining words, and
  // whatever the console shows later, are not left highlighted.
  console.set_color(11);
  console.write("The test team");
  console.set_color(7);
  console.write(" and ");
  console.set_color(11);
  console.write("the early users");
  console.set_color(7);
  console.write(" for betatesting\r\n");
  console.write("\r\n");
  console.set_color(11);
  console.write("The filter team");
  console.set_color(7);
  console.write(" for text preprocessor, multimedia filter and good ideas\r\n");
  console.flush();
  // The stop is thrown directly instead of through report_error, which would delete the work
  // files; run_command calls this before it takes the directory lock. The status still becomes a
  // write error if console output failed.
  throw ProgramStop{0, ""};
}

}  // namespace ixo
