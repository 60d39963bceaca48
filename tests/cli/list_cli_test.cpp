// End-to-end runs of the L command on archives built with the library's writer.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/cli_runner.h"
#include "common/host_support.h"
#include "archive/archive_format.h"
#include "cli/banner.h"

namespace ixo {
namespace {

using test::run_ixo;
using test::TempDir;

// Runs the list command on small archives built in a temporary directory and checks the printed
// text and the exit status. An archive starts as the bytes of header_only, grows by append_entry
// with what record fills in, and reaches disk through save before run_ixo reads it. The banner is
// cut off by listing, so that the heading and rows can be compared exactly. Files are saved under
// upper-case names while most runs pass a lower-case word without extension, so these tests also
// depend on the program turning "arc" into ARC.IXO. Each test has its own directory and shares no
// files with the others.
const char HEADING[] =
    "Path & Name                    Origsize  Compsize  Date        Time      Method\r\n"
    "-----------------------------  --------  --------  ----------  --------  ----\r\n";

// 7 November 1999, 09:05:04.
constexpr uint32_t NOV_7 = (uint32_t{(19u << 9) | (11u << 5) | 7u} << 16) | ((9u << 11) | (5u << 5) | 2u);
// 7 November 1999, 12:00:00.
constexpr uint32_t NOON = (uint32_t{(19u << 9) | (11u << 5) | 7u} << 16) | (12u << 11);

EntryRecord record(const std::string& name, int32_t orig, int32_t comp, uint8_t method, uint16_t side = 0,
                   uint32_t timestamp = NOV_7) {
  EntryRecord r;
  r.set_name(name);
  r.orig_size = orig;
  r.comp_size = comp;
  r.method = method;
  r.side_length = side;
  // The default time ends in a seconds field of 2, which DOS timestamps count in two-second steps:
  // the rows show 09:05:04.
  r.timestamp = timestamp;
  r.attributes = 0x20;
  return r;
}

std::vector<uint8_t> header_only() {
  const auto h = encode_archive_header();
  return {h.begin(), h.end()};
}

void save(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  // Built from the iterator range, the string keeps zero bytes, which a C string would end at.
  test::write_file(path, std::string(bytes.begin(), bytes.end()));
}

// The listing's output after the banner.
std::string listing(const std::string& output) {
  const auto start = output.find("Path & Name");
  // Without a heading the whole output is returned, so a failed comparison shows what the program
  // printed instead.
  return start == std::string::npos ? output : output.substr(start);
}

TEST(ListCli, HeaderOnlyArchivePrintsTheHeadings) {
  TempDir dir;
  save(dir / "ARC.IXO", header_only());
  const auto result = run_ixo(dir.path(), {"l", "arc"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(listing(result.output), HEADING);
}

TEST(ListCli, ColumnsSideDataAndMethods) {
  TempDir dir;
  auto archive = header_only();
  // These 3 bytes are not part of the compressed size of 10. The listing must pass 13 bytes after
  // the README. record to find the next entry.
  const std::vector<uint8_t> side = {1, 0, 2};
  const std::vector<uint8_t> payload(10, 0xAA);
  append_entry(archive, "", record("README.", 1234, 10, METHOD_DATA, 3), side, payload);
  append_entry(archive, "ABCDEFGH\\IJKLMNOP\\", record("A.TXT", 5, 10, METHOD_RAW, 3), side, payload);
  append_entry(archive, "ABCDEFGH\\IJKLMNOP\\QRSTUV\\", record("B.TXT", 7, 10, METHOD_TEXT), {}, payload);
  // The record states a side length of 3, but no side bytes are passed. The NOON.DAT row comes out
  // right only if the reader skips none for this entry.
  append_entry(archive, "P\\", record("PIC.", TRANSPOSE_SIZE, 10, METHOD_DATA, 3), {}, payload);
  append_entry(archive, "", record("NOON.DAT", 1, 0, 0, 0, NOON), {}, {});
  // A payload beyond the end of the file stops the listing after its line.
  append_entry(archive, "", record("BIG.DAT", 2000000000, 123456789, 7), {}, {});
  save(dir / "ARC.IXO", archive);
  const std::string z5(5, ' ');
  // The name is padded to 12 characters, then come 19 spaces less the path's length, but at least
  // one. The 18-character path of A.TXT leaves 1; the 25-character path of B.TXT still gets 1, so
  // its row runs 7 columns wider. Method 7 has no name, so the BIG.DAT row ends after the time.
  const std::string expected =
      std::string(HEADING) +
      "README." + z5 + std::string(19, ' ') + "    1234        10  07-11-1999  09:05:04  data\r\n" +
      "ABCDEFGH\\IJKLMNOP\\A.TXT" + std::string(7, ' ') + " " + "       5        10  07-11-1999  09:05:04   raw\r\n" +
      "ABCDEFGH\\IJKLMNOP\\QRSTUV\\B.TXT" + std::string(7, ' ') + " " +
      "       7        10  07-11-1999  09:05:04  text\r\n" +
      "P\\PIC." + std::string(8, ' ') + std::string(17, ' ') + "  513216        10  07-11-1999  09:05:04  data\r\n" +
      "NOON.DAT" + std::string(4, ' ') + std::string(19, ' ') + "       1         0  07-11-1999  12:00:00   raw\r\n" +
      "BIG.DAT" + z5 + std::string(19, ' ') + "2000000000  123456789  07-11-1999  09:05:04\r\n" +
      "Runtime error 100 at read ARC.IXO.\r\n";
  const auto result = run_ixo(dir.path(), {"L", "ARC.IXO"});
  EXPECT_EQ(result.status, 100);
  EXPECT_EQ(listing(result.output), expected);
  // The file size of README. starts in column 32.
  const std::string line = listing(result.output).substr(std::string(HEADING).size());
  EXPECT_EQ(line.find("1234"), 31u + 4u);

  // Noon is half of a day's 1000 beats, hence @500, with no time zone shift applied.
  const auto beats = run_ixo(dir.path(), {"l", "/b", "arc"});
  EXPECT_EQ(beats.status, 100);
  EXPECT_NE(beats.output.find("07-11-1999  @500:0    raw\r\n"), std::string::npos) << beats.output;
}

TEST(ListCli, Errors) {
  TempDir dir;
  test::write_file(dir / "NOT.IXO", "PK\3\4 something else");
  // The explicit length 9 keeps the trailing zeros, at the first of which the literal would
  // otherwise end.
  test::write_file(dir / "V8.IXO", std::string("IXO\x08\x09\0\0\0\0", 9));
  test::write_file(dir / "V10.IXO", std::string("IXO\x0a\x09\0\0\0\0", 9));
  test::write_file(dir / "SHORT.IXO", "IX");
  // Three matching letters pass the signature check, so this file fails on the version, whereas
  // the two bytes of SHORT.IXO fail on the signature.
  test::write_file(dir / "IXO3.IXO", "IXO");
  auto archive = header_only();
  // The record promises 100 payload bytes and only 10 follow.
  append_entry(archive, "", record("A.TXT", 5, 100, METHOD_TEXT), {}, std::vector<uint8_t>(10, 1));
  save(dir / "PAYLOAD.IXO", archive);  // payload cut short
  auto backwards = header_only();  // a negative payload size never moves the reader back
  append_entry(backwards, "", record("LOOP.DAT", 5, -42, METHOD_RAW), {}, {});
  save(dir / "BACK.IXO", backwards);
  auto cut = archive;
  cut.resize(9 + 1 + 20);  // cut inside the record
  save(dir / "CUT.IXO", cut);
  save(dir / "RO.IXO", header_only());
  // Listing must work on an archive that cannot be opened for writing.
  test::make_read_only(dir / "RO.IXO");

  struct Case {
    std::string archive;
    int status;
    std::string tail;
  };
  // Each tail is the end of the output. For the read-only archive that is the end of the heading,
  // as it has no entries.
  const std::vector<Case> cases = {
      {"not", 1, "Error #1:\r\nNot an IXO archive\r\n"},
      {"v8", 2, "Error #2:\r\nWrong header version\r\n"},
      {"v10", 2, "Error #2:\r\nWrong header version\r\n"},
      {"short", 1, "Error #1:\r\nNot an IXO archive\r\n"},
      {"ixo3", 2, "Error #2:\r\nWrong header version\r\n"},
      {"missing", 2, "Runtime error 002 at open MISSING.IXO.\r\n"},
      {"ro", 0, "-----  ----------  --------  ----\r\n"},
      {"cut", 100, "Runtime error 100 at read CUT.IXO.\r\n"},
      {"back", 100, "Runtime error 100 at read BACK.IXO.\r\n"},
  };
  for (const auto& c : cases) {
    const auto result = run_ixo(dir.path(), {"l", c.archive});
    EXPECT_EQ(result.status, c.status) << c.archive;
    // A shorter output would make the unsigned subtraction below wrap and substr throw, so the
    // test stops here first.
    ASSERT_GE(result.output.size(), c.tail.size()) << c.archive;
    EXPECT_EQ(result.output.substr(result.output.size() - c.tail.size()), c.tail) << c.archive;
  }
  // An archive cut inside a payload stops after that entry's line.
  const auto payload_cut = run_ixo(dir.path(), {"l", "payload"});
  EXPECT_EQ(payload_cut.status, 100);
  EXPECT_TRUE(payload_cut.output.ends_with("  text\r\nRuntime error 100 at read PAYLOAD.IXO.\r\n")) << payload_cut.output;
}

}  // namespace
}  // namespace ixo
