// End-to-end runs with names beyond ASCII: code page 437 in the archive, UTF-8 on the host and on the console.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "common/archive_image.h"
#include "common/archive_reader.h"
#include "common/cli_runner.h"
#include "common/host_support.h"
#include "common/utf8_check.h"

namespace ixo {
namespace {

namespace fs = std::filesystem;
using test::ArchiveImage;
using test::run_ixo;
using test::TempDir;
using Bytes = std::vector<uint8_t>;

// Follows file names through the program: UTF-8 on the host, code page 437 in the archive, UTF-8
// again on the console and after extraction. Two tests start from host files and let Add store
// them; the other two build the archive with ArchiveImage, so that entries can hold chosen raw
// bytes. Results are read back with stored_names() for an archive, with tree() or a directory walk
// for extracted files, and from the captured output. bytes_of() turns text into the byte vector
// used as entry contents.
Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Every path below `dir`, relative to it, with '/' between components.
std::set<std::string> tree(const fs::path& dir) {
  // A set makes comparisons independent of the order in which the file system yields entries;
  // directories are listed as names of their own.
  std::set<std::string> names;
  for (const auto& item : fs::recursive_directory_iterator(dir)) names.insert(test::utf8_string(fs::relative(item.path(), dir)));
  return names;
}

// Path and name of every entry of an archive file, as stored.
std::vector<std::string> stored_names(const fs::path& archive) {
  // Kept in archive order, so comparing with a list also checks the order of the entries.
  std::vector<std::string> names;
  for (const test::ParsedEntry& entry : test::parse_archive(test::read_file(archive))) {
    // The stored path brings its own trailing backslash, so nothing is put between the two parts.
    names.push_back(entry.path + entry.record.file_name());
  }
  return names;
}

TEST(NamesCli, AddStoresCodePage437AndExtractMakesTheirUtf8Names) {
  TempDir source;
  for (const char* name : {"résumé.txt", "abcdeé-long.txt", "日本.txt", "Café/naïve.txt", "Café/plain.c"}) {
    test::write_file(source / test::host_path(name), std::string("contents of ") + name);
  }

  const auto one = run_ixo(source.path(), {"a", "one", "résumé.txt"});
  ASSERT_EQ(one.status, 0) << one.output;
  EXPECT_NE(one.output.find("\r\nCompressing RéSUMé.TXT "), std::string::npos) << one.output;
  // 0x82 is é: ASCII letters become capitals, but é keeps its byte and does not turn into 0x90, É.
  EXPECT_EQ(stored_names(source / "ONE.IXO"), (std::vector<std::string>{"R\x82SUM\x82.TXT"}));

  // A file specification's directory is recorded in code page 437 too.
  const auto sub = run_ixo(source.path(), {"a", "sub", "café/*.txt"});
  ASSERT_EQ(sub.status, 0) << sub.output;
  EXPECT_EQ(stored_names(source / "SUB.IXO"), (std::vector<std::string>{"CAF\x82\\NA\x8BVE.TXT"}));

  const auto all = run_ixo(source.path(), {"a", "/R", "all", "*.txt"});
  ASSERT_EQ(all.status, 0) << all.output;
  // A base name over eight characters is cut to six plus ~1, so abcdeé-long gives ABCDEé~1. 日本 has
  // no character in code page 437, which leaves just ~1. The files of a directory come before
  // those of its subdirectory.
  EXPECT_EQ(stored_names(source / "ALL.IXO"), (std::vector<std::string>{"ABCDE\x82~1.TXT", "R\x82SUM\x82.TXT",
                                                                         "~1.TXT", "CAF\x82\\NA\x8BVE.TXT"}));
  const auto listed = run_ixo(source.path(), {"l", "all"});
  EXPECT_NE(listed.output.find("\r\nABCDEé~1.TXT "), std::string::npos) << listed.output;
  EXPECT_NE(listed.output.find("\r\nCAFé\\NAïVE.TXT "), std::string::npos) << listed.output;

  TempDir target;
  fs::copy_file(source / "ALL.IXO", target / "ALL.IXO");
  const auto extracted = run_ixo(target.path(), {"x", "all"});
  ASSERT_EQ(extracted.status, 0) << extracted.output;
  EXPECT_NE(extracted.output.find("Extacting RéSUMé.TXT  "), std::string::npos) << extracted.output;
  EXPECT_EQ(tree(target.path()), (std::set<std::string>{"ALL.IXO", "ABCDEé~1.TXT", "RéSUMé.TXT", "~1.TXT", "CAFé",
                                                        "CAFé/NAïVE.TXT"}));
  // The contents carry the original name, so they show that each DOS name still leads to its own
  // source.
  EXPECT_EQ(test::read_file(target / test::host_path("RéSUMé.TXT")), "contents of résumé.txt");
  EXPECT_EQ(test::read_file(target / test::host_path("ABCDEé~1.TXT")), "contents of abcdeé-long.txt");
  EXPECT_EQ(test::read_file(target / test::host_path("CAFé/NAïVE.TXT")), "contents of Café/naïve.txt");

  // A second extraction finds the files it made under the same DOS names and replaces them.
  const auto again = run_ixo(target.path(), {"x", "all"});
  ASSERT_EQ(again.status, 0) << again.output;
  // ALL.IXO, four files and one directory; a second copy under another name would raise the count.
  EXPECT_EQ(tree(target.path()).size(), 6u);
}

TEST(NamesCli, AddShowsNamesInItsCollectionAndSkippingLines) {
  TempDir dir;
  std::string deep;   // nine levels of 9 bytes each in the archive: 81 characters
  std::string shown;  // as the console shows them
  for (int level = 0; level < 9; ++level) {
    // É takes two bytes in UTF-8 but one in the archive, so a level is 13 bytes on the host and 9
    // as stored.
    deep += "ÉÉÉÉDDDD/";
    shown += "ÉÉÉÉDDDD\\";
  }
  test::write_file(dir / test::host_path(deep + "lost.txt"), "too deep");
  test::write_file(dir / test::host_path("été.txt"), "summer");
  const auto added = run_ixo(dir.path(), {"a", "/R", "arc"});
  ASSERT_EQ(added.status, 138) << added.output;  // the directory too deep was skipped
  // Only a-z are upper-cased: été.txt is \x82T\x82.TXT, shown as éTé.TXT, never as raw bytes.
  EXPECT_NE(added.output.find("\r\néTé.TXT\r"), std::string::npos) << added.output;
  EXPECT_NE(added.output.find("\r\nCompressing éTé.TXT "), std::string::npos) << added.output;
  EXPECT_EQ(added.output.find("\x82T\x82"), std::string::npos);
  EXPECT_NE(added.output.find("Skipping " + shown + ": path too long for the archive\r\n"), std::string::npos)
      << added.output;
  EXPECT_TRUE(test::is_valid_utf8(added.output));
}

TEST(NamesCli, NamesWithHighAndControlBytesShowTheirCharactersAndPicturesAndNeverAnEscape) {
  TempDir dir;
  const Bytes text = bytes_of("plain text for the entry\r\n");
  ArchiveImage image;
  image.raw("", "\x82T\x90.TXT", text)                 // éTÉ.TXT
      .raw("\x9A\\", "\xE1.\xB0", text)                // Ü\ß.░
      .raw("", "\x1B[2J.TXT", text)                    // clears a terminal's screen
      .raw("\x1B]52;c;SGk=\x07\\", "CLIP.TXT", text)   // writes a terminal's clipboard
      .raw("", "\x01\x7F.\x0D", text);
  image.save(dir / "ARC.IXO");

  const auto listed = run_ixo(dir.path(), {"l", "arc"});
  ASSERT_EQ(listed.status, 0) << listed.output;
  EXPECT_EQ(listed.output.find('\x1B'), std::string::npos);
  for (const char* line : {"\r\néTÉ.TXT ", "\r\nÜ\\ß.░ ", "\r\n←[2J.TXT ", "\r\n←]52;c;SGk=•\\CLIP.TXT ", "\r\n☺⌂.♪ "}) {
    EXPECT_NE(listed.output.find(line), std::string::npos) << line << "\n" << listed.output;
  }
  EXPECT_TRUE(test::is_valid_utf8(listed.output));

  const auto tested = run_ixo(dir.path(), {"t", "arc"});
  EXPECT_EQ(tested.status, 0) << tested.output;
  EXPECT_EQ(tested.output.find('\x1B'), std::string::npos);
  // Padding counts characters, not bytes: ←[2J.TXT is eight characters in ten bytes, and four
  // spaces fill the column to twelve.
  EXPECT_NE(tested.output.find("Testing ←[2J.TXT    ..OK\r\n"), std::string::npos) << tested.output;

  const auto extracted = run_ixo(dir.path(), {"x", "arc"});
  // Three entries hold control bytes in their path or name and are skipped, which makes the status
  // nonzero; the other two are still extracted.
  EXPECT_EQ(extracted.status, 134) << extracted.output;
  EXPECT_EQ(extracted.output.find('\x1B'), std::string::npos);
  EXPECT_NE(extracted.output.find("Extacting ←[2J.TXT    ..unsafe path, skipped\r\n"), std::string::npos);
  EXPECT_NE(extracted.output.find("Extacting ☺⌂.♪        ..unsafe path, skipped\r\n"), std::string::npos);
  // Neither CLIP.TXT nor its directory appears: a skipped entry leaves no directory behind.
  EXPECT_EQ(tree(dir.path()), (std::set<std::string>{"ARC.IXO", "éTÉ.TXT", "Ü", "Ü/ß.░"}));
}

TEST(NamesCli, EveryByteFrom128To255ExtractsToAValidUtf8NameAndAddsBackToItself) {
  TempDir dir;
  const Bytes text = bytes_of("x");
  ArchiveImage image;
  std::vector<std::string> names;
  // Sixteen names of eight bytes, from 128 to 135 up to 248 to 255. Eight characters plus .A fit a
  // DOS name, so nothing is shortened on the way back.
  for (int first = 128; first < 256; first += 8) {
    std::string name;
    for (int byte = first; byte < first + 8; ++byte) name += static_cast<char>(byte);
    // A capital, because Add upper-cases a-z and a stored .a would come back changed.
    name += ".A";
    names.push_back(name);
    image.raw("", name, text);
  }
  image.save(dir / "ARC.IXO");
  const auto extracted = run_ixo(dir.path(), {"x", "arc"});
  ASSERT_EQ(extracted.status, 0) << extracted.output;
  std::size_t files = 0;
  for (const auto& item : fs::directory_iterator(dir.path())) {
    EXPECT_TRUE(test::is_valid_utf8(test::utf8_string(item.path().filename()))) << item.path();
    ++files;
  }
  // Sixteen files and ARC.IXO make 17; two names turned into the same host name would lower the
  // count.
  EXPECT_EQ(files, names.size() + 1);
  // The first name, bytes 128 to 135, is spelt out to pin the mapping itself, not just valid
  // UTF-8.
  EXPECT_TRUE(fs::exists(dir / test::host_path("\xC3\x87\xC3\xBC\xC3\xA9\xC3\xA2\xC3\xA4\xC3\xA0\xC3\xA5\xC3\xA7.A")));  // Çüéâäàåç

  // Added again, the extracted files get exactly the names they came from.
  fs::rename(dir / "ARC.IXO", dir / "OLD.IXO");
  const auto added = run_ixo(dir.path(), {"a", "new", "*.a"});
  ASSERT_EQ(added.status, 0) << added.output;
  std::vector<std::string> expected = names;
  // std::string compares chars as unsigned, so bytes from 0x80 sort by value, the order expected
  // of the entries.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(stored_names(dir / "NEW.IXO"), expected);
}

}  // namespace
}  // namespace ixo
