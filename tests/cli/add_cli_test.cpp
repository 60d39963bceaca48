// End-to-end runs of the A command: archive bytes, console bytes, collection and stops.
#include <gtest/gtest.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <termios.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <random>
#include <utility>

#include "common/archive_reader.h"
#include "common/cli_runner.h"
#include "common/host_support.h"
#include "common/test_inputs.h"
#include "archive/archive_format.h"
#include "engine/memory_compression.h"
#include "filters/delta_filter.h"
#include "filters/text_filter.h"
#include "filters/transposition.h"
#include "support/crc32.h"
#include "support/upper_copy.h"

namespace ixo {
namespace {

using test::bytes_of;
using test::is_read_only;
using test::IxoProcess;
using test::typing;
using test::parse_archive;
using test::read_file;
using test::run_ixo;
using test::TempDir;
using test::write_file;
using test::random_bytes;

using test::WORK_FILES;

// Exactly n bytes, even where that cuts the last line, so tests can compare sizes directly.
std::string english(std::size_t n) { return test::repeated_line(n, test::FOX_LINE); }

// The console output after the banner.
std::string after_banner(const std::string& output) {
  // The marker is 28 characters: 24 of address and two line ends. If it is missing, the whole
  // output comes back, so a failing comparison shows what was printed.
  const auto at = output.find("ftp.example.org/pub/ixo/\r\n\r\n");
  return at == std::string::npos ? output : output.substr(at + 28);
}

// A pattern without a match is no error: the archive is still created, with its header alone. The
// name `arc` becomes ARC.IXO on disk.
TEST(AddCli, NoMatchingFileWritesOnlyTheHeader) {
  TempDir dir;
  const auto result = run_ixo(dir.path(), {"a", "arc", "*.TXT"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(after_banner(result.output), "Compressing 0 file[s]\r\n");
  const auto header = encode_archive_header();
  EXPECT_EQ(read_file(dir / "ARC.IXO"), std::string(header.begin(), header.end()));
}

// One directory gives each kind of entry: text, delta-coded data, data that would grow, and empty
// files. The expected payloads are rebuilt with the library's own filters and compressor, so the
// checks are on which steps Add chose and how it stored their results.
TEST(AddCli, EntriesOfEachMethod) {
  TempDir dir;
  const std::string text = english(3000);
  const std::string data = [] {
    std::string d;
    for (int i = 0; i < 9000; ++i) d.push_back(static_cast<char>(i * 3));  // a ramp: delta-coded
    return d;
  }();
  const std::string noise = random_bytes(5000, 7);
  write_file(dir / "empty1", "");
  write_file(dir / "a.txt", text);
  write_file(dir / "b.dat", data);
  write_file(dir / "c.bin", noise);
  write_file(dir / "readme", "x\x80");
  write_file(dir / "z_empty", "");
  // Files already standing under the work-file names: the run must not archive them, and they are
  // gone afterwards.
  for (const char* name : WORK_FILES) write_file(dir / name, "untouched");
  test::make_read_only(dir / "b.dat");

  const auto result = run_ixo(dir.path(), {"a", "arc"});
  ASSERT_EQ(result.status, 0) << result.output;
  for (const char* name : WORK_FILES) EXPECT_FALSE(std::filesystem::exists(dir / name)) << name;
  EXPECT_TRUE(is_read_only(dir / "b.dat"));

  const auto entries = parse_archive(read_file(dir / "ARC.IXO"));
  ASSERT_EQ(entries.size(), 6u);
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.record.file_name());
  // Sorted by DOS name, whatever the method. A name without an extension keeps its dot.
  EXPECT_EQ(names, (std::vector<std::string>{"A.TXT", "B.DAT", "C.BIN", "EMPTY1.", "README.", "Z_EMPTY."}));

  const auto& a = entries[0];
  EXPECT_EQ(a.path, "");
  EXPECT_EQ(a.record.method, METHOD_TEXT);
  EXPECT_EQ(a.record.orig_size, 3000);
  // The checksum, the size and last_byte describe the original text, while the payload below holds
  // the encoded and compressed form.
  EXPECT_EQ(a.record.crc32, crc32_of(bytes_of(text)));
  EXPECT_EQ(a.record.side_length, 0);
  EXPECT_EQ(a.record.last_byte, static_cast<uint8_t>(text.back()));
  EXPECT_EQ(a.record.attributes, 0x20);
  EXPECT_EQ(a.payload, compress_bytes(text_encode(bytes_of(text))));

  const auto& b = entries[1];
  EXPECT_EQ(b.record.method, METHOD_DATA);
  // 0x20 as for the other file, plus 0x01 for read-only.
  EXPECT_EQ(b.record.attributes, 0x21);  // read-only recorded
  const DeltaEncoded delta = delta_encode(bytes_of(data), true);
  EXPECT_EQ(b.side, delta.side);
  // The side bytes are counted apart from the payload, which is the compressed filtered data
  // alone.
  EXPECT_EQ(b.record.side_length, 3);
  EXPECT_EQ(b.payload, compress_bytes(delta.filtered));

  const auto& c = entries[2];  // grows: raw, its distance bytes kept before the payload
  EXPECT_EQ(c.record.method, METHOD_RAW);
  // The delta filter ran first and its compressed result was longer than the file. The original
  // 5000 bytes are stored instead, yet the side bytes of the dropped attempt remain in the entry.
  EXPECT_EQ(c.side, delta_encode(bytes_of(noise), true).side);
  EXPECT_EQ(c.payload, bytes_of(noise));
  EXPECT_EQ(c.record.comp_size, 5000);

  for (const auto* e : {&entries[3], &entries[5]}) {  // empty: raw entry of 1 + L + 33 bytes
    EXPECT_EQ(e->record.method, METHOD_RAW);
    EXPECT_EQ(e->record.comp_size, 0);
    EXPECT_EQ(e->record.crc32, 0u);
    EXPECT_EQ(e->record.side_length, 0);
    EXPECT_EQ(e->record.last_byte, 0);
  }
  // EMPTY1. has no path, so L is 0 and the next entry starts 34 bytes further on.
  EXPECT_EQ(entries[4].offset - entries[3].offset, 1u + 33u);
  // The name field is 12 bytes, padded with zeros: seven characters and five zeros here. The
  // explicit length is needed because a string built from the literal alone would end at the first
  // zero.
  EXPECT_EQ(std::string(entries[4].record.name.data(), 12), std::string("README.\0\0\0\0\0", 12));

  const std::string out = after_banner(result.output);
  EXPECT_NE(out.find("Compressing 6 file[s]\r\n"), std::string::npos);
  EXPECT_NE(out.find("Compressing A.TXT           (txt) "), std::string::npos);
  EXPECT_NE(out.find("Compressing EMPTY1.        100.0%\r\n"), std::string::npos);
  EXPECT_NE(out.find("Compressing Z_EMPTY.       100.0%\r\n"), std::string::npos);
}

// The same ramp as above, but /MM turns the delta filter off. The method is METHOD_DATA either
// way; what differs is the side length, 0 here against 3 with the filter, and a payload made
// straight from the source.
TEST(AddCli, NoMultimediaCompressesTheSourceDirectly) {
  TempDir dir;
  std::string data;
  for (int i = 0; i < 9000; ++i) data.push_back(static_cast<char>(i * 3));
  write_file(dir / "b.dat", data);
  const auto result = run_ixo(dir.path(), {"a", "/MM", "arc"}, "", "");
  ASSERT_EQ(result.status, 0);
  const auto entries = parse_archive(read_file(dir / "ARC.IXO"));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].record.method, METHOD_DATA);
  EXPECT_EQ(entries[0].record.side_length, 0);
  EXPECT_EQ(entries[0].payload, compress_bytes(bytes_of(data)));
}

// Progress comes per block of 4096 bytes: 4096 of 10000 is 41 percent, 8192 is 82, and the rest
// makes 100. Each figure takes three characters and is followed by three backspaces, so the next
// one overwrites it. The switch works in lower case too.
TEST(AddCli, ProgressFiguresAndBackspacesForSeveralBlocks) {
  TempDir dir;
  write_file(dir / "r.dat", random_bytes(10000, 3));
  const auto result = run_ixo(dir.path(), {"a", "/mm", "arc"});
  ASSERT_EQ(result.status, 0);
  EXPECT_EQ(after_banner(result.output),
            "R.DAT\rCompressing 1 file[s]\r\n"
            "Compressing R.DAT           41\b\b\b 82\b\b\b100\b\b\b100.0%\r\n");
}

// The limit between compressed and raw storage: a stream longer than its file is dropped for the
// raw bytes, as c.bin shows above, but one of equal length stays.
TEST(AddCli, StreamAsLongAsTheFileIsKept) {
  // Find an input whose stream has exactly its length, then add it without the delta filter.
  std::string input;
  for (uint32_t seed = 0; seed < 5000 && input.empty(); ++seed) {
    // Lengths run from 40 to 239. The first third is one repeated letter that compresses well and
    // the rest is random and does not, so for some seed gain and cost cancel out.
    std::string candidate = random_bytes(40 + seed % 200, seed);
    for (std::size_t i = 0; i < candidate.size() / 3; ++i) candidate[i] = 'a';
    // Text is ruled out because Add would encode it first and compress something other than the
    // candidate.
    if (compress_bytes(bytes_of(candidate)).size() == candidate.size() && !is_text(bytes_of(candidate)))
      input = candidate;
  }
  // Without a candidate the rest would add an empty file and test another case.
  ASSERT_FALSE(input.empty());
  TempDir dir;
  write_file(dir / "same.dat", input);
  ASSERT_EQ(run_ixo(dir.path(), {"a", "/mm", "arc"}).status, 0);
  const auto entries = parse_archive(read_file(dir / "ARC.IXO"));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].record.method, METHOD_DATA);
  EXPECT_EQ(entries[0].record.comp_size, entries[0].record.orig_size);
}

// The size is looked at before the content: a file of exactly TRANSPOSE_SIZE bytes is transposed
// although it would pass as text, so the (txt) mark is absent. Like an unfiltered file, it has no
// side bytes.
TEST(AddCli, TransposesA513216ByteFileEvenWhenItIsText) {
  TempDir dir;
  const std::string text = english(TRANSPOSE_SIZE);
  write_file(dir / "big.txt", text);
  const auto result = run_ixo(dir.path(), {"a", "arc"});
  ASSERT_EQ(result.status, 0);
  EXPECT_EQ(result.output.find("(txt)"), std::string::npos);
  const auto entries = parse_archive(read_file(dir / "ARC.IXO"));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].record.method, METHOD_DATA);
  EXPECT_EQ(entries[0].record.side_length, 0);
  EXPECT_TRUE(entries[0].side.empty());
  EXPECT_EQ(entries[0].payload, compress_bytes(transpose_encode(bytes_of(text))));
}

// Short names, order and path forms of collected files. Within a directory its files come first,
// sorted by DOS name, then its subdirectories in order; that is why AAA\FIRST.C follows
// VERYLO~1.TXT.
TEST(AddCli, NamesPathsAndOrderOfCollection) {
  TempDir dir;
  write_file(dir / "b.txt", "b");
  write_file(dir / "A.TXT", "a");
  write_file(dir / "test.ixo", "IXO old archive, skipped");
  write_file(dir / "sub" / "a.txt", "sa");
  write_file(dir / "sub" / "TEST.IXO", "skipped in every directory");
  write_file(dir / "sub" / "a very long name.text", "long");
  write_file(dir / "sub" / "zz" / "deep.txt", "deep");
  write_file(dir / "aaa" / "first.c", "first");
  write_file(dir / "verylongname15.txt", "fifteen");

  const auto all = run_ixo(dir.path(), {"a", "/r", "test"});
  ASSERT_EQ(all.status, 0) << all.output;
  std::vector<std::string> shown;
  for (const auto& e : parse_archive(read_file(dir / "test.ixo"))) shown.push_back(e.path + e.record.file_name());
  // Long names are cut to six characters and ~1, with spaces dropped and the extension cut to
  // three: "a very long name.text" becomes AVERYL~1.TEX. Files with the archive's own name are
  // missing at both levels.
  EXPECT_EQ(shown, (std::vector<std::string>{"A.TXT", "B.TXT", "VERYLO~1.TXT", "AAA\\FIRST.C", "SUB\\A.TXT",
                                             "SUB\\AVERYL~1.TEX", "SUB\\ZZ\\DEEP.TXT"}));
  EXPECT_NE(all.output.find("Compressing SUB\\ZZ\\DEEP.TXT  (txt) "), std::string::npos);  // 15: one space

  const auto txt = run_ixo(dir.path(), {"a", "/R", "t2", "*.TXT"});
  ASSERT_EQ(txt.status, 0);
  shown.clear();
  for (const auto& e : parse_archive(read_file(dir / "T2.IXO"))) shown.push_back(e.path + e.record.file_name());
  // With /R the pattern applies in each directory. FIRST.C drops out, and so does AVERYL~1.TEX,
  // whose extension is TEX and not TXT.
  EXPECT_EQ(shown, (std::vector<std::string>{"A.TXT", "B.TXT", "VERYLO~1.TXT", "SUB\\A.TXT", "SUB\\ZZ\\DEEP.TXT"}));

  const auto sub = run_ixo(dir.path(), {"a", "t3", "sub/*.txt"});
  ASSERT_EQ(sub.status, 0);
  const auto sub_entries = parse_archive(read_file(dir / "T3.IXO"));
  ASSERT_EQ(sub_entries.size(), 1u);
  // A directory given in the pattern becomes the entry's path, with the slash turned into a
  // backslash.
  EXPECT_EQ(sub_entries[0].path, "SUB\\");
  EXPECT_EQ(sub_entries[0].payload.size(), static_cast<std::size_t>(sub_entries[0].record.comp_size));

  TempDir other;
  write_file(other / "x" / "a.txt", "outside");
  std::filesystem::create_directory(other / "work");
  // A star without a dot matches no name that has an extension, so a.txt is not found; `*.*` below
  // finds it.
  const auto none = run_ixo(other / "work", {"a", "t4", "../x/*"});
  EXPECT_EQ(none.status, 0);
  EXPECT_NE(none.output.find("Compressing 0 file[s]\r\n"), std::string::npos);
  const auto up = run_ixo(other / "work", {"a", "t5", "../x/*.*"});
  ASSERT_EQ(up.status, 0);
  const auto up_entries = parse_archive(read_file(other / "work" / "T5.IXO"));
  ASSERT_EQ(up_entries.size(), 1u);
  // The leading `..` is not stored; only the directory below it remains in the path.
  EXPECT_EQ(up_entries[0].path, "X\\");
}

// The output depends on the tree alone. Both archives are written to the parent directory, so the
// first is not collected by the second run.
TEST(AddCli, ReAddingTheSameTreeGivesTheSameBytesAndListsIt) {
  TempDir dir;
  write_file(dir / "tree" / "a.txt", english(20000));
  write_file(dir / "tree" / "d" / "b.bin", random_bytes(3000, 9));
  ASSERT_EQ(run_ixo(dir / "tree", {"a", "/r", "../one.ixo"}).status, 0);
  ASSERT_EQ(run_ixo(dir / "tree", {"a", "/r", "../two.ixo"}).status, 0);
  // EXPECT_TRUE on the comparison keeps a failure from printing both archives as text.
  EXPECT_TRUE(read_file(dir / "ONE.IXO") == read_file(dir / "TWO.IXO"));
  const auto list = run_ixo(dir.path(), {"l", "one"});
  EXPECT_EQ(list.status, 0);
  EXPECT_NE(list.output.find("A.TXT" + std::string(7 + 19, ' ') + "   20000"), std::string::npos) << list.output;
  EXPECT_NE(list.output.find("D\\B.BIN"), std::string::npos);
}

// A key is looked for before each file. Esc ends the run there with status 0 and leaves an archive
// that holds the entries finished so far.
TEST(AddCli, EscapeOnTheTerminalStopsBeforeTheNextFile) {
#ifdef _WIN32
  GTEST_SKIP() << "keys come from a pseudo-terminal, which Windows lacks";
#else
  TempDir dir;
  write_file(dir / "a.txt", "first");
  write_file(dir / "b.txt", "second");
  const auto header = encode_archive_header();
  const auto at_once = run_ixo(dir.path(), {"a", "arc"}, typing("\033"));
  EXPECT_EQ(at_once.status, 0);
  EXPECT_EQ(read_file(dir / "ARC.IXO"), std::string(header.begin(), header.end()));
  // The first key, x, is not Esc and is used up before A.TXT, so Esc is met before B.TXT.
  // IxoProcess is used directly because its terminal is examined after the program has ended.
  IxoProcess second(dir.path(), {"a", "arc"}, typing("x\033"));
  const auto stopped = second.wait();
  EXPECT_EQ(stopped.status, 0);
  const auto entries = parse_archive(read_file(dir / "ARC.IXO"));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].record.file_name(), "A.TXT");
  // Collection itself shows B.TXT near the start, right after the six characters of A.TXT and its
  // carriage return. Searching from position 20 passes over that and finds only a Compressing
  // line.
  EXPECT_EQ(after_banner(stopped.output).find("B.TXT", 20), std::string::npos);
  // The stop put the terminal back in the mode it had.
  termios settings;
  ASSERT_EQ(tcgetattr(second.terminal(), &settings), 0);
  // Reading single keys needs line input and echo switched off; both must be on again after a run
  // ended by Esc.
  EXPECT_EQ(settings.c_lflag & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO));
#endif
}

TEST(AddCli, InputThatIsNoTerminalIsNeverReadAsKeys) {
  TempDir dir;
  write_file(dir / "a.txt", "first");
  write_file(dir / "b.txt", "second");
  // A stray Esc byte on a file or pipe is no key: every file is added.
  const auto result = run_ixo(dir.path(), {"a", "arc"}, "\033");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(parse_archive(read_file(dir / "ARC.IXO")).size(), 2u);
  if (test::ON_WINDOWS) GTEST_SKIP() << "the rest runs a POSIX shell loop, which Windows lacks";
  // A shell loop reading its own input keeps all of it: one archive per line.
  const std::string loop = "cd '" + dir.path().string() + "' && printf 'a\\nb\\nc\\n' | while read n; do '" IXO_BINARY
                           "' a X$n a.txt > /dev/null; done";
  ASSERT_EQ(std::system(loop.c_str()), 0);
  for (const char* name : {"XA.IXO", "XB.IXO", "XC.IXO"}) {
    ASSERT_TRUE(std::filesystem::exists(dir / name)) << name;
    EXPECT_EQ(parse_archive(read_file(dir / name)).size(), 1u) << name;
  }
}

// A name cut to 40 characters would send both runs to the same archive, where the second would
// replace the first. Adding, finding and listing each have to use the full name.
TEST(AddCli, LongArchiveNamesAreNotCut) {
  TempDir dir;
  write_file(dir / "a.txt", "first");
  write_file(dir / "b.txt", "second");
  // 60 characters; the two names share their first 40.
  const std::string shared = "backups/project-nightly-backup-of-the-tree-";
  const std::string first = shared + "2026-12-24-am.ixo";
  const std::string second = shared + "2026-12-25-am.ixo";
  ASSERT_EQ(first.size(), 60u);
  std::filesystem::create_directory(dir / "backups");
  ASSERT_EQ(run_ixo(dir.path(), {"a", first, "a.txt"}).status, 0);
  ASSERT_EQ(run_ixo(dir.path(), {"a", second, "b.txt"}).status, 0);
  for (const auto& [name, entry] : {std::pair{first, "A.TXT"}, std::pair{second, "B.TXT"}}) {
    // "backups/" is eight characters. The directory keeps its lower case, and only the file name
    // after it is written in upper case.
    const auto host = dir / "backups" / upper_copy(name.substr(8));
    ASSERT_TRUE(std::filesystem::exists(host)) << host;
    const auto entries = parse_archive(read_file(host));
    ASSERT_EQ(entries.size(), 1u) << name;
    EXPECT_EQ(entries[0].record.file_name(), entry);
    const auto listed = run_ixo(dir.path(), {"l", name});
    EXPECT_EQ(listed.status, 0) << name;
    EXPECT_NE(listed.output.find(entry), std::string::npos) << name;
  }
}

#if defined(__SANITIZE_ADDRESS__)
// Tells LowMemoryLimitGivesError16 to step aside: the address sanitizer reserves far more address
// space than the limits tried there.
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif

// The right limit depends on the machine and the build, so the test searches for it and judges the
// first run that reports error 16.
TEST(AddCli, LowMemoryLimitGivesError16) {
  if (SANITIZED) GTEST_SKIP() << "an address-space limit cannot be combined with the sanitizers";
  if (test::ON_WINDOWS) GTEST_SKIP() << "an address-space limit (ulimit -v) has no Windows form";
  TempDir dir;
  write_file(dir / "a.bin", random_bytes(3000, 5));
  // Free memory is the address-space limit minus the process size: find a limit just
  // above what the program needs to run but below what the memory test asks for.
  for (int kb = 4000; kb <= 16000; kb += 8) {
    // The limit is set in the shell that starts the program, so it holds for that run alone and
    // not for the test process.
    const auto result = run_ixo(dir.path(), {"a", "/mm", "arc"}, "", "ulimit -v " + std::to_string(kb) + ";");
    if (result.output.find("Error #16:\r\nNot enough memory\r\n") == std::string::npos) continue;
    EXPECT_EQ(result.status, 16);
    const std::string archive = read_file(dir / "ARC.IXO");
    EXPECT_EQ(archive.size(), HEADER_SIZE);  // cut back to the last complete entry: none
    for (const char* name : WORK_FILES) EXPECT_FALSE(std::filesystem::exists(dir / name)) << name;
    return;
  }
  // Reached only if no limit in the range hit the gap, which fails the test instead of passing it
  // unexamined.
  ADD_FAILURE() << "no address-space limit gave error 16";
}

// Reading needs only read permission: another user archives root's world-readable
// files on one CPU as on all, and Add changes nothing of them.
TEST(AddCli, OrdinaryUserArchivesReadableFilesItCannotWrite) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX modes and another user (setpriv) have no Windows form";
#else
  // Only root can give the output directory to another user and then run the program as that user.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make files of another owner";
  TempDir dir;
  write_file(dir / "src" / "a.txt", english(3000));
  write_file(dir / "src" / "b.dat", std::string(5000, 'b'));
  // Set explicitly, so that the umask has no say in whether the other user can read the files.
  for (const char* name : {"a.txt", "b.dat"}) chmod((dir / "src" / name).c_str(), 0644);
  std::filesystem::create_directory(dir / "out");
  // The archive is created here, so the directory must belong to the user the program runs as,
  // while src stays root's.
  chown((dir / "out").c_str(), 65534, 65534);
  // The other user has to pass through the top directory to reach either src or out.
  chmod(dir.path().c_str(), 0755);
  // Run once pinned to a single CPU and once free to use them all. The text is appended to the
  // setpriv command, so the user is changed first and the pinning follows.
  for (const std::string cpus : {"taskset -c 0", ""}) {
    const auto result = run_ixo(dir / "out", {"a", "arc", "../src/*.*"}, "",
                                "setpriv --reuid=65534 --regid=65534 --clear-groups " + cpus);
    EXPECT_EQ(result.status, 0) << cpus << result.output;
    EXPECT_EQ(parse_archive(read_file(dir / "out" / "ARC.IXO")).size(), 2u) << cpus;
    for (const char* name : {"a.txt", "b.dat"}) {
      struct stat info;
      ASSERT_EQ(stat((dir / "src" / name).c_str(), &info), 0);
      // The mask removes the file type and keeps the permission bits, which must be exactly as set
      // before the run.
      EXPECT_EQ(info.st_mode & 07777, 0644u) << name;
    }
    EXPECT_EQ(run_ixo(dir / "out", {"t", "arc"}).status, 0) << cpus;
  }
#endif
}

// The first name after the command is the archive. notes.txt exists and has its own extension, so
// it is taken as it stands; its content is no archive, and the run ends with 129 before changing
// it.
TEST(AddCli, NeverReplacesAFileThatIsNotAnArchive) {
  TempDir dir;
  write_file(dir / "notes.txt", "precious");
  write_file(dir / "other.txt", "x");
  const auto result = run_ixo(dir.path(), {"a", "notes.txt", "other.txt"});
  EXPECT_EQ(result.status, 129);
  EXPECT_NE(result.output.find("Error #129:\r\nCannot create output file\r\n"), std::string::npos);
  EXPECT_EQ(read_file(dir / "notes.txt"), "precious");
}

// The entries of an archive as "PATH\NAME", in order.
std::vector<std::string> entry_names(const std::filesystem::path& archive) {
  std::vector<std::string> names;
  for (const auto& entry : parse_archive(read_file(archive))) names.push_back(entry.path + entry.record.file_name());
  return names;
}

// A file or directory Add skips makes the run end with 138 after the last file; the
// Skipping line stands where the skipped one was met, and the archive holds every other
// file and tests clean. Unreadable directories are read by another user (root reads all).
TEST(AddCli, SkippedFileOrDirectoryEndsWith138AndTheOthersAreArchived) {
  std::string deep;   // eight levels of 10 characters: an entry path of 80
  std::string shown;  // as its Skipping line shows it
  for (int level = 0; level < 8; ++level) {
    // Nine characters and a slash make ten a level, so eight levels reach 80.
    deep += "LEVEL" + std::to_string(level) + ".DD/";
    shown += "LEVEL" + std::to_string(level) + ".DD\\";
  }
  const struct {
    const char* label;
    std::vector<std::string> parameters;
    std::string place;  // the skipped file or directory, "BIG.BIN" or "LOCKED/"
    int mode;           // given to `place` when it is a directory, -1: none
    std::string line;   // what collection shows around the skip
  } cases[] = {
      {"too large", {"a", "/R", "arc"}, "BIG.BIN", -1, "A.TXT\rSkipping BIG.BIN: too large for the archive\r\nZ.TXT\r"},
      {"path too long", {"a", "/R", "arc"}, deep, -1,
       "A.TXT\rSkipping " + shown + ": path too long for the archive\r\nZ.TXT\r"},
      {"mode 0000 under /R", {"a", "/R", "arc"}, "LOCKED/", 0000,
       "A.TXT\rSkipping LOCKED\\: cannot be read\r\nZ.TXT\r"},
      {"names but no details", {"a", "/R", "arc"}, "LOCKED/", 0444,
       "A.TXT\rSkipping LOCKED\\: cannot be read\r\nZ.TXT\r"},
      {"directory part of a file pattern", {"a", "arc", "*.TXT", "locked/*.*", "z/*.*"}, "LOCKED/", 0000,
       "A.TXT\rSkipping LOCKED\\: cannot be read\r\nZ.TXT\r"},
  };
  // Root can read a directory whatever its mode, so as root the program has to run under another
  // user for the refusal to happen at all.
  const bool root = test::running_as_root();
  if (root && system("command -v setpriv >/dev/null") != 0) GTEST_SKIP() << "running as root without setpriv";
  for (const auto& c : cases) {
    // Directory modes that refuse reading have no Windows form; the limits hold there too.
    if (test::ON_WINDOWS && c.mode >= 0) continue;
    for (const bool one_cpu : {true, false}) {
      // Names the case and the CPU setting in each failure message, since the checks below are
      // shared by all runs.
      SCOPED_TRACE(std::string(c.label) + (one_cpu ? ", one CPU" : ", all CPUs"));
      TempDir dir;
      const std::filesystem::path tree = dir / "tree";
      write_file(tree / "a.txt", english(400));
      write_file(tree / "z" / "z.txt", english(300));
      if (c.place == "BIG.BIN") {
        write_file(tree / "big.bin", "");
        // 2147483648 bytes, one more than a signed 32-bit size can hold. Extending the empty file
        // sets its length without writing that much data.
        std::filesystem::resize_file(tree / "big.bin", uint64_t{1} << 31);  // sparse
      } else {
        // A file inside, so that the directory is not merely empty: its name would turn up among
        // the entries if the directory were read after all.
        write_file(tree / c.place / "hidden.txt", "never read");
      }
      test::RunSetup setup;
      setup.one_cpu = one_cpu;
#ifndef _WIN32
      if (root) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
          // The tree is handed to the user who will run the program, because the archive is
          // written into it.
          lchown(entry.path().c_str(), 65534, 65534);
        }
        setup.shell_prefix = "setpriv --reuid=65534 --regid=65534 --clear-groups";
      }
      // Comes after the files are in place: an ordinary user could not create hidden.txt in a
      // directory with mode 0000. With 0444 the names can be listed, but the files behind them
      // cannot be examined.
      if (c.mode >= 0) chmod((tree / c.place).c_str(), static_cast<mode_t>(c.mode));
#endif
      const auto added = run_ixo(tree, c.parameters, setup);
      EXPECT_EQ(added.status, 138) << added.output;
      EXPECT_NE(added.output.find(c.line), std::string::npos) << added.output;
      // The percent sign belongs to the last file's line, so the error comes only once the
      // remaining files have been compressed.
      EXPECT_TRUE(added.output.ends_with("%\r\nError #138:\r\nSome files were skipped\r\n")) << added.output;
      // The same two entries in each case, whichever reason or pattern led to the skip.
      EXPECT_EQ(entry_names(tree / "ARC.IXO"), (std::vector<std::string>{"A.TXT", "Z\\Z.TXT"}));
      // The skip makes Add fail, not the archive: testing it must return 0.
      const auto tested = run_ixo(tree, {"t", "arc"}, setup);
      EXPECT_EQ(tested.status, 0) << tested.output;
    }
  }
}

// A link to a file that the user cannot reach is left out as before: its directory is
// read, so no Skipping line and no failure.
TEST(AddCli, LinkToAFileOutOfReachLeavesItsDirectoryRead) {
#ifdef _WIN32
  GTEST_SKIP() << "symbolic links cannot be made under Wine; POSIX modes have no Windows form";
#else
  const bool root = geteuid() == 0;
  if (root && system("command -v setpriv >/dev/null") != 0) GTEST_SKIP() << "running as root without setpriv";
  TempDir dir;
  write_file(dir / "tree" / "a.txt", english(400));
  write_file(dir / "locked" / "secret.txt", "out of reach");
  // The target is resolved from the link's own directory, so `..` leads from tree to locked beside
  // it. The locked directory is outside the collected tree and can be reached only through the
  // link.
  std::filesystem::create_symlink("../locked/secret.txt", dir / "tree" / "b.txt");
  test::RunSetup setup;
  if (root) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
      // lchown changes the link itself; chown would follow it to secret.txt.
      lchown(entry.path().c_str(), 65534, 65534);
    }
    setup.shell_prefix = "setpriv --reuid=65534 --regid=65534 --clear-groups";
  }
  // Last of the preparations, since an ordinary user can no longer enter the directory afterwards.
  // From here on the link's target cannot be examined.
  chmod((dir / "locked").c_str(), 0000);
  const auto added = run_ixo(dir / "tree", {"a", "arc"}, setup);
  // Status 0 and not 138, although b.txt is missing from the archive.
  EXPECT_EQ(added.status, 0) << added.output;
  EXPECT_EQ(added.output.find("Skipping"), std::string::npos) << added.output;
  EXPECT_EQ(entry_names(dir / "tree" / "ARC.IXO"), std::vector<std::string>{"A.TXT"});
#endif
}

// Another name of the old archive in the tree (a hard or a symbolic link) is shown as
// skipped, and is no failure: it is the archive, nothing of the user's. The archive's own
// name, also when the archive is named by its full path, passes silently as before.
TEST(AddCli, AnotherNameOfTheOldArchiveIsShownAsSkippedAndIsNoFailure) {
  // Symbolic links cannot be made under Wine: there the hard link alone.
  const bool symbolic_links = !test::ON_WINDOWS;
  // LINK.IXO sorts before OLD.IXO, so its line comes first. The leading carriage return ends the
  // name shown before the skip, whichever line that is.
  const std::string skipped = std::string(symbolic_links ? "\rSkipping SUB\\LINK.IXO: the archive itself\r\n" : "\r") +
                              "Skipping SUB\\OLD.IXO: the archive itself\r\n";
  TempDir dir;
  write_file(dir / "a.txt", english(400));
  write_file(dir / "sub" / "b.txt", english(300));
  const std::string full_name = (dir / "ARC.IXO").string();
  // The archive is named once by its short name and once by its full path, because recognising it
  // must not depend on how it was written.
  for (const std::string& name : {std::string("arc"), full_name}) {
    for (const bool one_cpu : {true, false}) {
      SCOPED_TRACE(name + (one_cpu ? ", one CPU" : ", all CPUs"));
      // Each pass starts from an existing archive with one entry, which the links can then point
      // to.
      ASSERT_EQ(run_ixo(dir.path(), {"a", "arc", "a.txt"}).status, 0);
      // Creating a link fails if its name is taken, so those of the previous pass go first. On the
      // first pass there is nothing to remove, and remove simply returns false.
      std::filesystem::remove(dir / "sub" / "old.ixo");
      std::filesystem::remove(dir / "sub" / "link.ixo");
      std::filesystem::create_hard_link(dir / "ARC.IXO", dir / "sub" / "old.ixo");
      // Relative to sub, where the link lies, so it leads to the archive one level up.
      if (symbolic_links) std::filesystem::create_symlink("../ARC.IXO", dir / "sub" / "link.ixo");
      test::RunSetup setup;
      setup.one_cpu = one_cpu;
      const auto added = run_ixo(dir.path(), {"a", "/R", name}, setup);
      EXPECT_EQ(added.status, 0) << added.output;
      EXPECT_NE(added.output.find(skipped), std::string::npos) << added.output;
      // The archive's own name is in the tree too, but it gets no Skipping line.
      EXPECT_EQ(added.output.find("Skipping ARC.IXO"), std::string::npos) << added.output;
      // A.TXT once and the file from sub; neither link has become an entry.
      EXPECT_EQ(entry_names(dir / "ARC.IXO"), (std::vector<std::string>{"A.TXT", "SUB\\B.TXT"}));
      EXPECT_EQ(run_ixo(dir.path(), {"t", "arc"}).status, 0);
    }
  }
}

}  // namespace
}  // namespace ixo
