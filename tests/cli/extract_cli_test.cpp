// End-to-end runs of the X and T commands on archives built with the library's writer and encoders.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "common/archive_image.h"
#include "common/cli_runner.h"
#include "common/host_support.h"
#include "common/test_inputs.h"
#include "archive/archive_format.h"
#include "cli/banner.h"
#include "engine/memory_compression.h"
#include "filters/delta_filter.h"
#include "filters/text_filter.h"
#include "filters/transposition.h"
#include "support/crc32.h"
#include "support/platform/console.h"

namespace ixo {
namespace {

namespace fs = std::filesystem;
using test::noise;
using test::wave;
using test::run_ixo;
using test::TempDir;
using Bytes = std::vector<uint8_t>;

using test::WORK_FILES;

// Runs write_banner into a console and takes the text back from its buffer, so the expected
// outputs below follow the banner the library writes instead of holding a copy of it.
std::string banner() {
  Console console(-1, false);
  write_banner(console);
  return console.buffered();
}

std::string as_string(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Equal sizes give equal bytes, so the tests call this again with the same size to rebuild the
// contents they expect instead of keeping them in a variable.
Bytes english(std::size_t size) { return test::repeated_line<Bytes>(size, test::TOLD_LINE); }

// 216 columns, each with its own slowly changing value, as an image of that width.
Bytes picture() {
  Bytes bytes(TRANSPOSE_SIZE);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const std::size_t column = i % 216;
    const std::size_t row = i / 216;
    // A column starts at five times its index and rises by one every 40 rows: column 3 holds 15 in
    // rows 0 to 39 and 16 from row 40. The cast wraps modulo 256, so column 60 starts at 300 - 256
    // = 44.
    bytes[i] = static_cast<uint8_t>(column * 5 + row / 40);
  }
  return bytes;
}

using test::ArchiveImage;


// The output after the banner, with every progress figure and its three backspaces removed.
std::string lines_without_progress(const std::string& output) {
  // rfind with position 0 is a prefix test. Output that does not begin with the banner is kept
  // whole, so a missing or changed banner still shows up in the comparison that follows.
  std::string text = output.rfind(banner(), 0) == 0 ? output.substr(banner().size()) : output;
  std::string kept;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A figure is three characters followed by three backspaces. The length test comes first so
    // that compare is not asked about a piece running past the end of the text.
    if (i + 6 <= text.size() && text.compare(i + 3, 3, "\b\b\b") == 0) {
      // Five here and one from the loop's own step pass over the six characters of a figure: "
      // 82\b\b\b100\b\b\b..OK" becomes "..OK".
      i += 5;
      continue;
    }
    kept += text[i];
  }
  return kept;
}

// Pads a name to the 12 columns used on an entry's line; "A.TXT" gets seven spaces and
// "NOSHRINK.DAT" none. A name longer than 12 characters must not be passed: the unsigned
// subtraction would wrap to a huge count and the string constructor would throw.
std::string cell(const std::string& name) { return name + std::string(12 - name.size(), ' '); }

// Checks `dir` itself and not its subdirectories, and reports each leftover by name, since EXPECT
// lets the loop go on.
void expect_no_work_files(const fs::path& dir) {
  for (const char* name : WORK_FILES) EXPECT_FALSE(fs::exists(dir / name)) << name;
}

// Looks at the owner's write bit alone; group and other permissions do not matter to the result.
bool is_read_only(const fs::path& file) {
  return (fs::status(file).permissions() & fs::perms::owner_write) == fs::perms::none;
}

// Every path below `dir`, relative to it.
std::set<std::string> tree(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& item : fs::recursive_directory_iterator(dir)) {
    // Directories are listed as well as files, in the form "SUB" and "SUB/GOOD2.TXT". The set
    // sorts them, so comparisons do not depend on the order in which the file system returns
    // entries.
    names.insert(test::utf8_string(fs::relative(item.path(), dir)));
  }
  return names;
}

// Compares the raw output, backspaces included, where most tests below strip the figures first.
// Just the 5000-byte compressed entry shows figures; the raw and empty ones go straight from the
// padded name to their result.
TEST(ExtractCli, MultiEntryRunShowsProgressFiguresAndMessagesByteForByte) {
  TempDir dir;
  Bytes bad = english(40);
  ArchiveImage image;
  // The archive name "README." ends in a dot, which the output line keeps, while the restored file
  // is looked up below as "README".
  image.raw("", "README.", english(10)).plain("SUB\\", "FIVE.DAT", noise(5000, 3) /* stays 5000 bytes */);
  image.raw("", "EMPTY.TXT", {});
  // The record must be made while the bytes are still intact: it then holds the CRC of the
  // undamaged data, and the flip two lines further on makes the payload disagree with it.
  EntryRecord corrupt = ArchiveImage::record_for("BAD.TXT", bad, METHOD_RAW);
  corrupt.comp_size = corrupt.orig_size;
  // Flipping one bit leaves the length at 40, so the size fields still agree with the payload and
  // the CRC is what fails.
  bad[17] ^= 0x40;
  image.entry("", corrupt, {}, bad);
  image.save(dir / "ARC.IXO");

  // A failed CRC does not stop the run at that entry; the status 135 and the closing error text
  // come after the last line.
  const auto extracted = run_ixo(dir.path(), {"x", "arc"});
  EXPECT_EQ(extracted.status, 135) << extracted.output;
  EXPECT_EQ(extracted.output, banner() +
                                  "Extacting README.     ..OK\r\n"
                                  "Extacting FIVE.DAT     82\b\b\b100\b\b\b..OK\r\n"
                                  "Extacting EMPTY.TXT   ..OK\r\n"
                                  "Extacting BAD.TXT     ..CRC failed\r\n"
                                  "Error #135:\r\nCRC errors in archive\r\n");
  EXPECT_EQ(test::read_file(dir / "README"), as_string(english(10)));
  EXPECT_EQ(test::read_file(dir / "SUB" / "FIVE.DAT"), as_string(noise(5000, 3)));
  EXPECT_TRUE(fs::exists(dir / "EMPTY.TXT"));
  EXPECT_EQ(fs::file_size(dir / "EMPTY.TXT"), 0u);
  // The entry that failed its check is still left on disk, with the damaged bytes just as the
  // archive held them.
  EXPECT_EQ(test::read_file(dir / "BAD.TXT"), as_string(bad));
  expect_no_work_files(dir.path());

  const auto tested = run_ixo(dir.path(), {"t", "arc"});
  EXPECT_EQ(tested.status, 135) << tested.output;
  EXPECT_EQ(tested.output, banner() +
                               "Testing README.     ..OK\r\n"
                               "Testing FIVE.DAT     82\b\b\b100\b\b\b..OK\r\n"
                               "Testing EMPTY.TXT   ..OK\r\n"
                               "Testing BAD.TXT     ..CRC failed\r\n"
                               "Error #135:\r\nCRC errors in archive\r\n");
  expect_no_work_files(dir.path());
}

// One archive holds an entry for each way of storing used here, followed by a raw entry. A decoder
// that left the reader or shared state in the wrong place would therefore show up in the entries
// after it as well as in its own.
TEST(ExtractCli, EveryMethodRestoresExactlyInBothCommands) {
  TempDir dir;
  const Bytes data = wave(20000);
  // If the encoder returned the wave unchanged, the entry would be restored correctly even with
  // the delta step missing, so the test stops here instead of passing for nothing.
  ASSERT_NE(delta_encode(data, true).filtered, data) << "the fixture must exercise the delta filter";
  const Bytes text = english(23456);
  const Bytes image_bytes = picture();
  const Bytes after = english(300);
  ArchiveImage image;
  // The raw NOSHRINK.DAT carries three bytes of side data that its contents do not need. They must
  // still be read past, or its payload and the start of AFTER.TXT would be taken from the wrong
  // offset.
  image.data("", "WAVE.DAT", data)
      .plain("MM\\", "PLAIN.DAT", noise(9000, 11))
      .text("DOCS\\DEEP\\", "STORY.TXT", text)
      .transposed("", "PIC.RAW", image_bytes)
      .raw("", "NOSHRINK.DAT", noise(777, 5), Bytes{1, 0, 3})
      .raw("", "AFTER.TXT", after);
  image.save(dir / "ARC.IXO");

  // Test runs first, while the directory holds nothing but the archive, so its results cannot lean
  // on files that an extraction left there.
  const auto tested = run_ixo(dir.path(), {"t", "arc"});
  EXPECT_EQ(tested.status, 0) << tested.output;
  EXPECT_EQ(lines_without_progress(tested.output), "Testing " + cell("WAVE.DAT") + "..OK\r\n" +
                                                       "Testing " + cell("PLAIN.DAT") + "..OK\r\n" +
                                                       "Testing " + cell("STORY.TXT") + "..OK\r\n" +
                                                       "Testing " + cell("PIC.RAW") + "..OK\r\n" +
                                                       "Testing " + cell("NOSHRINK.DAT") + "..OK\r\n" +
                                                       "Testing " + cell("AFTER.TXT") + "..OK\r\n");
  expect_no_work_files(dir.path());

  const auto extracted = run_ixo(dir.path(), {"x", "arc"});
  EXPECT_EQ(extracted.status, 0) << extracted.output;
  EXPECT_EQ(lines_without_progress(extracted.output), "Extacting " + cell("WAVE.DAT") + "..OK\r\n" +
                                                          "Extacting " + cell("PLAIN.DAT") + "..OK\r\n" +
                                                          "Extacting " + cell("STORY.TXT") + "..OK\r\n" +
                                                          "Extacting " + cell("PIC.RAW") + "..OK\r\n" +
                                                          "Extacting " + cell("NOSHRINK.DAT") + "..OK\r\n" +
                                                          "Extacting " + cell("AFTER.TXT") + "..OK\r\n");
  EXPECT_EQ(test::read_file(dir / "WAVE.DAT"), as_string(data));
  EXPECT_EQ(test::read_file(dir / "MM" / "PLAIN.DAT"), as_string(noise(9000, 11)));
  EXPECT_EQ(test::read_file(dir / "DOCS" / "DEEP" / "STORY.TXT"), as_string(text));
  EXPECT_EQ(test::read_file(dir / "PIC.RAW"), as_string(image_bytes));
  EXPECT_EQ(test::read_file(dir / "NOSHRINK.DAT"), as_string(noise(777, 5)));
  EXPECT_EQ(test::read_file(dir / "AFTER.TXT"), as_string(after));
  expect_no_work_files(dir.path());
}

TEST(ExtractCli, RawEntryGoesIntoItsCreatedDirectoryWithItsAttributes) {
  TempDir dir;
  ArchiveImage image;
  // The last argument is the DOS attribute byte. 0x21 has the read-only bit 0x01 set, which is
  // checked below as a missing owner write permission.
  image.raw("SUB\\", "A.TXT", english(50), {}, 0x21);
  image.save(dir / "ARC.IXO");
  const auto result = run_ixo(dir.path(), {"x", "arc"});
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(lines_without_progress(result.output), "Extacting A.TXT       ..OK\r\n");
  EXPECT_EQ(test::read_file(dir / "SUB" / "A.TXT"), as_string(english(50)));
  EXPECT_TRUE(is_read_only(dir / "SUB" / "A.TXT"));
  EXPECT_FALSE(fs::exists(dir / "A.TXT"));
}

// The first entry is raw with two bytes of side data and the second is compressed, so one run goes
// from a plain payload to a decoded one. The directory is looked at after the program has ended,
// so the check covers what the run leaves behind.
TEST(ExtractCli, TestOfAnArchiveStartingWithARawEntryNeedsNoWorkFile) {
  TempDir dir;
  ArchiveImage image;
  image.raw("", "FIRST.DAT", noise(12345, 9), Bytes{0, 1}).text("", "NEXT.TXT", english(6000));
  image.save(dir / "ARC.IXO");
  const auto result = run_ixo(dir.path(), {"t", "arc"});
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(lines_without_progress(result.output), "Testing FIRST.DAT   ..OK\r\nTesting NEXT.TXT    ..OK\r\n");
  expect_no_work_files(dir.path());
}

TEST(ExtractCli, OneByteShortRestoreGetsLastByte) {
  TempDir dir;
  const Bytes file = noise(3000, 21);
  // Both records below are made from the full 3000 bytes, while the payloads are made from these
  // 2999. The entries differ in how that missing byte is treated.
  const Bytes short_file(file.begin(), file.end() - 1);
  // A compressed entry whose stream restores one byte too few.
  EntryRecord plain = ArchiveImage::record_for("SHORT.DAT", file, METHOD_DATA);
  // A raw entry whose payload lacks the final byte.
  EntryRecord raw = ArchiveImage::record_for("SHORTRAW.DAT", file, METHOD_RAW);
  // The payload size has to state the 2999 bytes really stored. With 3000 the read would run past
  // the end of the archive and stop the run instead of failing the CRC.
  raw.comp_size = static_cast<int32_t>(short_file.size());
  ArchiveImage image;
  image.compressed("", plain, {}, short_file).entry("", raw, {}, short_file);
  image.save(dir / "ARC.IXO");

  // last_byte completes a decompression only; a raw payload is the file, and one shorter
  // than its orig_size is damaged, in Test as in Extract.
  const auto tested = run_ixo(dir.path(), {"t", "arc"});
  EXPECT_EQ(tested.status, 135) << tested.output;
  EXPECT_EQ(lines_without_progress(tested.output),
            "Testing SHORT.DAT   ..OK\r\nTesting SHORTRAW.DAT..CRC failed\r\nError #135:\r\nCRC errors in archive\r\n");

  const auto extracted = run_ixo(dir.path(), {"x", "arc"});
  EXPECT_EQ(extracted.status, 135) << extracted.output;
  EXPECT_EQ(lines_without_progress(extracted.output),
            "Extacting SHORT.DAT   ..OK\r\nExtacting SHORTRAW.DAT..CRC failed\r\n"
            "Error #135:\r\nCRC errors in archive\r\n");
  // The compressed entry comes back with all 3000 bytes, while the raw one stays at 2999 and is
  // left on disk despite its failed check.
  EXPECT_EQ(test::read_file(dir / "SHORT.DAT"), as_string(file));
  EXPECT_EQ(test::read_file(dir / "SHORTRAW.DAT"), as_string(short_file));
}

TEST(ExtractCli, CorruptedCompressedPayloadFailsItsCrcAndTheNextEntryIsRestored) {
  TempDir dir;
  const Bytes file = english(20000);
  EntryRecord r = ArchiveImage::record_for("DAMAGED.TXT", file, METHOD_TEXT);
  Bytes stream = compress_bytes(text_encode(file));
  // The size is taken before the damage, and the damage changes one byte in place. The reader
  // therefore still finds the next entry at the right offset, which is what lets NEXT.DAT be
  // restored.
  r.comp_size = static_cast<int32_t>(stream.size());
  stream[stream.size() / 2] ^= 0x5A;
  ArchiveImage image;
  image.entry("", r, {}, stream).data("", "NEXT.DAT", wave(9000));
  image.save(dir / "ARC.IXO");
  for (const char* command : {"t", "x"}) {
    const auto result = run_ixo(dir.path(), {command, "arc"});
    const std::string word = command[0] == 't' ? "Testing " : "Extacting ";
    EXPECT_EQ(result.status, 135) << result.output;
    EXPECT_EQ(lines_without_progress(result.output), word + "DAMAGED.TXT ..CRC failed\r\n" + word +
                                                         "NEXT.DAT    ..OK\r\nError #135:\r\nCRC errors in archive\r\n");
    expect_no_work_files(dir.path());
  }
  // Read after the loop because the Test pass writes no NEXT.DAT; the file comes from the "x"
  // pass, which runs second.
  EXPECT_EQ(test::read_file(dir / "NEXT.DAT"), as_string(wave(9000)));
}

TEST(ExtractCli, EntryCutShortStopsWithCode100AndLeavesNoWorkFile) {
  const Bytes file = wave(20000);
  const DeltaEncoded encoded = delta_encode(file, true);
  // The "side data" cut keeps two bytes of side data, so there must be at least three for the
  // archive to end inside that part and not at its edge or in the payload.
  ASSERT_GE(encoded.side.size(), 3u);
  ArchiveImage image;
  image.data("SUB\\", "WAVE.DAT", file);
  const std::size_t path_start = HEADER_SIZE;
  // An entry is a length byte, the path, the record, the side data and the payload. Here the path
  // "SUB\" takes 1 + 4 bytes, so the "path" cut at path_start + 3 keeps the length byte and two of
  // the four characters.
  const std::size_t record_start = path_start + 1 + 4;
  const std::size_t side_start = record_start + RECORD_SIZE;
  struct Case {
    const char* where;
    std::size_t length;  // bytes of the archive kept
  };
  // The cuts in the side data and in the payload stop after work files were written.
  const Case cases[] = {
      {"path", path_start + 3},
      {"record", record_start + 20},
      {"side data", side_start + 2},
      {"payload", image.size() - 5},
  };
  for (const auto& c : cases) {
    for (const char* command : {"x", "t"}) {
      // A new directory for each run keeps a work file left by one case from being blamed on the
      // next, and hides nothing behind files restored earlier.
      TempDir dir;
      // The second argument limits how many bytes of the image are written, so one complete image
      // serves for all the cuts.
      image.save(dir / "ARC.IXO", c.length);
      const auto result = run_ixo(dir.path(), {command, "arc"});
      EXPECT_EQ(result.status, 100) << c.where << " " << command;
      // Just the ending is compared, because how much of the entry's line has been shown by then
      // depends on where the cut falls.
      EXPECT_TRUE(result.output.ends_with("Runtime error 100 at read ARC.IXO.\r\n")) << c.where << result.output;
      expect_no_work_files(dir.path());
    }
  }
}

TEST(ExtractCli, CompressedEntryOfSizeZeroEndsItsLineWithOk) {
  TempDir dir;
  // The record names a compression method but describes zero bytes, and the entry is stored with
  // neither side data nor payload. The decoder has no stream to work on, and the reader must go
  // straight on to NEXT.TXT.
  EntryRecord empty = ArchiveImage::record_for("NOTHING.DAT", {}, METHOD_DATA);
  ArchiveImage image;
  image.entry("", empty, {}, {}).raw("", "NEXT.TXT", english(25));
  image.save(dir / "ARC.IXO");
  const auto extracted = run_ixo(dir.path(), {"x", "arc"});
  EXPECT_EQ(extracted.status, 0) << extracted.output;
  // Compared without stripping, to show that an empty compressed entry prints no progress figure
  // at all.
  EXPECT_EQ(extracted.output, banner() + "Extacting NOTHING.DAT ..OK\r\nExtacting NEXT.TXT    ..OK\r\n");
  // The file has to be created although no byte is ever written to it.
  ASSERT_TRUE(fs::exists(dir / "NOTHING.DAT"));
  EXPECT_EQ(fs::file_size(dir / "NOTHING.DAT"), 0u);
  const auto tested = run_ixo(dir.path(), {"t", "arc"});
  EXPECT_EQ(tested.status, 0) << tested.output;
  EXPECT_EQ(tested.output, banner() + "Testing NOTHING.DAT ..OK\r\nTesting NEXT.TXT    ..OK\r\n");
}

TEST(ExtractCli, DamagedRecords) {
  const Bytes file = english(300);
  struct Case {
    const char* what;
    EntryRecord record;
    const char* command;
    int status;
    std::string ending;  // how the output ends
  };
  EntryRecord negative = ArchiveImage::record_for("NEG.TXT", file, METHOD_RAW);
  negative.comp_size = -1;
  // Copied after comp_size was set to -1, so this record has both the bad size and the unsafe
  // name. The skipping path then meets the negative size, and must stop with code 100 just as the
  // reading path does.
  EntryRecord unsafe_negative = negative;
  unsafe_negative.set_name("..");
  // The payload is the file itself with matching size and CRC, so nothing is wrong but the method.
  // That is why Test ends with OK, while Extract fails when it opens a destination that was not
  // made.
  EntryRecord unknown = ArchiveImage::record_for("ODD.DAT", file, 7);
  unknown.comp_size = static_cast<int32_t>(file.size());
  const Case cases[] = {
      {"negative payload size", negative, "x", 100, "Runtime error 100 at read ARC.IXO.\r\n"},
      {"negative payload size", negative, "t", 100, "Runtime error 100 at read ARC.IXO.\r\n"},
      // Skipping an unsafe entry never moves the reader backwards.
      {"negative size, unsafe", unsafe_negative, "x", 100, "Runtime error 100 at read ARC.IXO.\r\n"},
      // No decoder produces the destination of an unknown method.
      {"unknown method", unknown, "x", 2, "Runtime error 002 at open ODD.DAT.\r\n"},
      // Test checks the payload copy itself when no decoder replaces it.
      {"unknown method", unknown, "t", 0, "\b\b\b..OK\r\n"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    ArchiveImage image;
    image.entry("", c.record, {}, file);
    image.save(dir / "ARC.IXO");
    const auto result = run_ixo(dir.path(), {c.command, "arc"});
    EXPECT_EQ(result.status, c.status) << c.what << " " << c.command << result.output;
    EXPECT_TRUE(result.output.ends_with(c.ending)) << c.what << " " << c.command << result.output;
  }
}

TEST(ExtractCli, MissingArchiveStopsAndAReadOnlyOneIsRead) {
  TempDir dir;
  // Runs before any archive is saved, so both commands meet an empty directory and end with status
  // 2, file not found.
  for (const char* command : {"x", "t"}) {
    const auto missing = run_ixo(dir.path(), {command, "arc"});
    EXPECT_EQ(missing.status, 2) << command;
  }
  ArchiveImage image;
  image.raw("", "A.TXT", english(5));
  image.save(dir / "ARC.IXO");
  // With no write permission left, opening the archive for both reading and writing would be
  // refused to an ordinary user. Success below shows that reading access is enough for both
  // commands.
  fs::permissions(dir / "ARC.IXO", fs::perms::owner_read | fs::perms::group_read);
  for (const char* command : {"x", "t"}) {
    const auto read_only = run_ixo(dir.path(), {command, "arc"});
    EXPECT_EQ(read_only.status, 0) << command << read_only.output;
    EXPECT_TRUE(read_only.output.ends_with("..OK\r\n")) << command << read_only.output;
  }
  EXPECT_EQ(test::read_file(dir / "A.TXT"), as_string(english(5)));
}

// The entries cover a raw, a delta-filtered and a text payload, one of them in a subdirectory, so
// replacing is tried for three ways of writing a file.
TEST(ExtractCli, SecondExtractionReplacesEveryFile) {
  TempDir dir;
  ArchiveImage image;
  image.raw("", "A.TXT", english(70)).data("SUB\\", "B.DAT", wave(6000)).text("", "C.TXT", english(9000));
  image.save(dir / "ARC.IXO");
  ASSERT_EQ(run_ixo(dir.path(), {"x", "arc"}).status, 0);
  // The new contents are much shorter than the originals and differ from them, so the checks below
  // pass only if the second run really wrote the files again.
  for (const char* name : {"A.TXT", "SUB/B.DAT", "C.TXT"}) test::write_file(dir / name, "changed");
  const auto again = run_ixo(dir.path(), {"x", "arc"});
  EXPECT_EQ(again.status, 0) << again.output;
  EXPECT_EQ(test::read_file(dir / "A.TXT"), as_string(english(70)));
  EXPECT_EQ(test::read_file(dir / "SUB" / "B.DAT"), as_string(wave(6000)));
  EXPECT_EQ(test::read_file(dir / "C.TXT"), as_string(english(9000)));
}

// The read-only file stands between two ordinary ones. What became of its neighbours shows how far
// the second run got.
TEST(ExtractCli, SecondExtractionStopsAtAFileTheFirstMadeReadOnly) {
  enum class Kind { raw, plain, text };
  struct Case {
    Kind kind;            // how the read-only entry is stored
    const char* stop;  // how the second run's output ends
  };
  const Case cases[] = {
      {Kind::raw, "Runtime error 005 at create RO.DAT.\r\n"},
      {Kind::plain, "Runtime error 005 at create RO.DAT.\r\n"},
      // The text decoder's failure stays pending; the checked open that follows reports it.
      {Kind::text, "Runtime error 005 at create RO.DAT.\r\n"},
  };
  const Bytes file = english(4000);
  for (const auto& c : cases) {
    TempDir dir;
    ArchiveImage image;
    image.raw("", "A.TXT", english(70));
    // Used by the two compressed kinds; the raw kind gets its record from raw() with the same
    // attribute 0x21.
    EntryRecord ro = ArchiveImage::record_for("RO.DAT", file, c.kind == Kind::text ? METHOD_TEXT : METHOD_DATA, 0x21);
    if (c.kind == Kind::raw) {
      image.raw("", "RO.DAT", file, {}, 0x21);
    } else {
      image.compressed("", ro, {}, c.kind == Kind::text ? text_encode(file) : file);
    }
    image.raw("", "C.TXT", english(90));
    image.save(dir / "ARC.IXO");
    // The first run must succeed, as it is the one that creates RO.DAT and then makes it read-only
    // for the second run to meet.
    ASSERT_EQ(run_ixo(dir.path(), {"x", "arc"}).status, 0);
    EXPECT_TRUE(is_read_only(dir / "RO.DAT"));
    // Both neighbours are altered to tell the runs apart: A.TXT must be restored again, since it
    // comes before the stop, and C.TXT must still read "changed", since it comes after.
    test::write_file(dir / "A.TXT", "changed");
    test::write_file(dir / "C.TXT", "changed");
    const auto again = run_ixo(dir.path(), {"x", "arc"});
    EXPECT_EQ(again.status, 5) << again.output;
    const std::string lines = lines_without_progress(again.output);
    EXPECT_TRUE(lines.starts_with("Extacting A.TXT       ..OK\r\nExtacting RO.DAT      ")) << lines;
    EXPECT_TRUE(lines.ends_with(c.stop)) << lines;
    // The third entry's name is not even shown, so the run stopped at RO.DAT and did not merely
    // fail to write what followed.
    EXPECT_EQ(lines.find("C.TXT"), std::string::npos);
    EXPECT_EQ(test::read_file(dir / "A.TXT"), as_string(english(70)));
    EXPECT_EQ(test::read_file(dir / "C.TXT"), "changed");
    // The refused second run must leave the contents from the first one whole, neither emptied nor
    // partly overwritten.
    EXPECT_EQ(test::read_file(dir / "RO.DAT"), as_string(file));
  }
}

TEST(ExtractCli, DirectoryThatCannotBeMadeStopsBeforeTheNameIsShown) {
  TempDir dir;
  // A regular file holds the name that the entry's directory needs, so the directory cannot be
  // created.
  test::write_file(dir / "SUB", "a file in the way");
  ArchiveImage image;
  image.raw("", "FIRST.TXT", english(20)).raw("SUB\\", "A.TXT", english(30));
  image.save(dir / "ARC.IXO");
  const auto result = run_ixo(dir.path(), {"x", "arc"});
  EXPECT_EQ(result.status, 5) << result.output;
  // The directory is made before the entry's line is begun, so the error follows FIRST.TXT's
  // finished line directly and A.TXT is not mentioned. The file restored earlier does not turn the
  // status into success.
  EXPECT_EQ(lines_without_progress(result.output), "Extacting FIRST.TXT   ..OK\r\nRuntime error 005 at mkdir SUB.\r\n");
  EXPECT_EQ(test::read_file(dir / "SUB"), "a file in the way");
}

TEST(ExtractCli, UnsafeEntriesArePassedOverAndNothingLandsOutsideTheDirectory) {
  TempDir root;
  // The run works one level below the temporary root, so that a "..\" entry that was obeyed would
  // land in a directory the test can list and compare.
  const fs::path work = root / "work";
  fs::create_directories(work);
  test::write_file(root / "KEEP.TXT", "outside");
  const std::set<std::string> root_before = tree(root.path());
  // The host may have such a directory of its own, so the test compares before and after instead
  // of requiring that it be absent.
  const bool abs_upper_existed = fs::exists("/ABS");
  const bool abs_lower_existed = fs::exists("/abs");

  const std::string long_path(90, 'L');
  // Two good entries enclose twelve bad ones: parent steps at the start or after a normal part,
  // rooted paths, a drive, an empty part, an overlong path, and names that are empty, ".." or hold
  // a separator. Some carry side data or compressed payloads, so GOOD2.TXT is found only if
  // skipping passes over every part of an entry.
  ArchiveImage image;
  image.raw("", "GOOD1.TXT", english(40))
      .raw("..\\", "EVIL1.TXT", noise(500, 1), Bytes{1, 2, 3})
      .data("..\\..\\X\\", "EVIL2.DAT", wave(9000))
      .raw("\\ABS\\", "EVIL3.TXT", english(10))
      .raw("/abs/", "EVIL4.TXT", english(10))
      .text("C:\\", "EVIL5.TXT", english(5000))
      .raw("SUB\\..\\..\\", "EVIL6.TXT", english(10))
      .raw("A\\\\B\\", "EVIL7.TXT", english(10))
      .raw(long_path, "EVIL8.TXT", english(10))
      .raw("", "..", english(10))
      .raw("", "X/Y", english(10))
      .raw("", "..\\Z", english(10))
      .raw("", "", english(10))
      .text("SUB\\", "GOOD2.TXT", english(7000));
  image.save(work / "ARC.IXO");

  const auto result = run_ixo(work, {"x", "arc"});
  // Skipped entries do not stop the run, but they decide its status: 134 although both good files
  // were restored.
  EXPECT_EQ(result.status, 134);
  std::string expected = "Extacting " + cell("GOOD1.TXT") + "..OK\r\n";
  for (const char* name : {"EVIL1.TXT", "EVIL2.DAT", "EVIL3.TXT", "EVIL4.TXT", "EVIL5.TXT", "EVIL6.TXT", "EVIL7.TXT",
                           "EVIL8.TXT", "..", "X/Y", "..\\Z", ""}) {
    expected += "Extacting " + cell(name) + "..unsafe path, skipped\r\n";
  }
  expected += "Extacting " + cell("GOOD2.TXT") + "..OK\r\nError #134:\r\nUnsafe path in archive\r\n";
  EXPECT_EQ(lines_without_progress(result.output), expected);
  std::set<std::string> root_after = tree(root.path());
  std::set<std::string> outside;
  for (const auto& name : root_after) {
    // Names under "work" are left out because extraction is meant to change that directory; its
    // exact contents are compared separately below.
    if (!name.starts_with("work")) outside.insert(name);
  }
  std::set<std::string> outside_before;
  for (const auto& name : root_before) {
    if (!name.starts_with("work")) outside_before.insert(name);
  }
  EXPECT_EQ(outside, outside_before);
  EXPECT_EQ(tree(work), (std::set<std::string>{"ARC.IXO", "GOOD1.TXT", "SUB", "SUB/GOOD2.TXT"}));
  EXPECT_EQ(fs::exists("/ABS"), abs_upper_existed);
  EXPECT_EQ(fs::exists("/abs"), abs_lower_existed);
  EXPECT_EQ(test::read_file(work / "SUB" / "GOOD2.TXT"), as_string(english(7000)));
  expect_no_work_files(work);

  // Test writes only its work files, so it checks every entry whatever its path.
  const auto tested = run_ixo(work, {"t", "arc"});
  EXPECT_EQ(tested.status, 0) << tested.output;
  const std::string banner_text = banner();
  // One line for each of the 14 entries and nothing more: a closing error message would add line
  // ends and break the count.
  EXPECT_EQ(std::count(tested.output.begin(), tested.output.end(), '\n'),
            std::count(banner_text.begin(), banner_text.end(), '\n') + 14);
  EXPECT_EQ(lines_without_progress(tested.output).find("failed"), std::string::npos);
  EXPECT_EQ(tree(work), (std::set<std::string>{"ARC.IXO", "GOOD1.TXT", "SUB", "SUB/GOOD2.TXT"}));
}

}  // namespace
}  // namespace ixo

namespace ixo {
namespace {

// Guards against an archive that would replace itself or a work file while being read.
TEST(ExtractCli, EntriesNamedLikeTheArchiveOrAWorkFileArePassedOver) {
  // The first entry bears the archive's own name and the second that of a work file. KEEP.TXT
  // comes after both, so it shows that the run continues once they are passed over.
  test::TempDir dir;
  const Bytes first = english(3000);
  ArchiveImage image;
  image.raw("", "ARC.IXO", noise(100, 1)).raw("", "$$TEMP~~.DAT", noise(50, 2)).text("", "KEEP.TXT", first);
  image.save(dir / "ARC.IXO");
  // Kept in memory because the file on disk is what an unguarded extraction would overwrite.
  const std::string before = test::read_file(dir / "ARC.IXO");
  const auto result = test::run_ixo(dir.path(), {"x", "arc"});
  EXPECT_EQ(result.status, 134);
  EXPECT_EQ(test::read_file(dir / "ARC.IXO"), before);
  EXPECT_NE(result.output.find("Extacting ARC.IXO     ..unsafe path, skipped\r\n"), std::string::npos);
  EXPECT_NE(result.output.find("Extacting $$TEMP~~.DAT..unsafe path, skipped\r\n"), std::string::npos);
  EXPECT_EQ(test::read_file(dir / "KEEP.TXT"), as_string(first));
}

// What is already in a subdirectory, after other entries there: the archive itself is
// passed over, a name of another case and a hard-linked file are replaced by a new file;
// on one CPU and on all alike.
TEST(ExtractCli, FilesAlreadyInASubdirectoryAreMetAsTheyAre) {
  const Bytes first = english(3000);
  const Bytes second = noise(900, 4);
  // The whole setup is built anew for each setting, so the second pass also meets the old files
  // and not those the first pass restored.
  for (const bool one_cpu : {false, true}) {
    const std::string prefix = one_cpu ? "one CPU" : "all CPUs";
    test::RunSetup setup;
    setup.one_cpu = one_cpu;
    TempDir dir;
    // The directory exists in lower case while the entries say "SUB\". The checks below read from
    // "sub", so the files must go into the directory already there.
    fs::create_directories(dir / "sub");
    test::write_file(dir / "sub" / "keep.txt", "old");
    test::write_file(dir / "sub" / "LINKED.DAT", "shared");
    // Two names now share one file. Writing into LINKED.DAT in place would change OTHER.DAT too,
    // so OTHER.DAT still reading "shared" at the end proves that a new file took the first name.
    fs::create_hard_link(dir / "sub" / "LINKED.DAT", dir / "OTHER.DAT");
    ArchiveImage image;
    image.raw("SUB\\", "A.DAT", noise(200, 1))
        .text("SUB\\", "B.TXT", first)
        .raw("SUB\\", "ARC.IXO", noise(100, 2))
        .text("SUB\\", "KEEP.TXT", first)
        .raw("SUB\\", "LINKED.DAT", second)
        .text("SUB\\", "C.TXT", first);
    image.save(dir / "sub" / "ARC.IXO");
    const std::string before = test::read_file(dir / "sub" / "ARC.IXO");
    // The archive is given by a path in another case and lies inside the directory being extracted
    // to, so recognising it takes more than comparing an entry's name with the argument.
    const auto result = run_ixo(dir.path(), {"x", "sub/arc.ixo"}, setup);
    EXPECT_EQ(result.status, 134) << prefix << result.output;
    EXPECT_NE(result.output.find("Extacting ARC.IXO     ..unsafe path, skipped\r\n"), std::string::npos) << prefix;
    EXPECT_EQ(test::read_file(dir / "sub" / "ARC.IXO"), before) << prefix;
    EXPECT_EQ(test::read_file(dir / "sub" / "keep.txt"), as_string(first)) << prefix;
    // One file of that name, whatever the case (on Windows both spellings name it).
    int keep_files = 0;
    // Counts the names that equal "keep.txt" once lowered. Where case matters, a KEEP.TXT made
    // beside the old file would give two.
    for (const auto& entry : fs::directory_iterator(dir / "sub")) {
      std::string name = entry.path().filename().string();
      // tolower is defined for unsigned char values and EOF, so a negative char from a name
      // outside ASCII has to be converted first.
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      keep_files += name == "keep.txt" ? 1 : 0;
    }
    EXPECT_EQ(keep_files, 1) << prefix;
    EXPECT_EQ(test::read_file(dir / "sub" / "LINKED.DAT"), as_string(second)) << prefix;
    EXPECT_EQ(test::read_file(dir / "OTHER.DAT"), "shared") << prefix;
    EXPECT_EQ(test::read_file(dir / "sub" / "C.TXT"), as_string(first)) << prefix;
  }
}

// Entries that claim 100 bytes and whose streams restore 4 MB: decoding stops at the
// claimed size, on one CPU and on all, and the check fails.
TEST(ExtractCli, StreamThatOutgrowsItsSizeStopsThereAndFailsItsCheck) {
  const Bytes zeros(4 << 20, 0);
  const Bytes text = english(4 << 20);
  // The record describes 100 zero bytes, and the first 100 bytes of the stream are exactly those.
  // The restored part is therefore correct, and the check must fail because the stream goes on
  // beyond its claimed size.
  EntryRecord plain = ArchiveImage::record_for("ZEROS.DAT", Bytes(100, 0), METHOD_DATA);
  const Bytes plain_stream = compress_bytes(zeros);
  // The payload size is the true length of the long stream, so the entry itself is well formed and
  // NEXT.DAT is still found after it.
  plain.comp_size = static_cast<int32_t>(plain_stream.size());
  // The same for a text entry: the record covers the first 100 bytes of a text whose coded stream
  // restores 4194304.
  EntryRecord coded = ArchiveImage::record_for("TEXT.TXT", Bytes(text.begin(), text.begin() + 100), METHOD_TEXT);
  const Bytes coded_stream = compress_bytes(text_encode(text));
  coded.comp_size = static_cast<int32_t>(coded_stream.size());
  for (const bool one_cpu : {false, true}) {
    const std::string prefix = one_cpu ? "one CPU" : "all CPUs";
    test::RunSetup setup;
    setup.one_cpu = one_cpu;
    TempDir dir;
    ArchiveImage image;
    image.entry("", plain, {}, plain_stream).entry("", coded, {}, coded_stream).raw("", "NEXT.DAT", noise(300, 9));
    image.save(dir / "ARC.IXO");
    for (const char* command : {"t", "x"}) {
      const auto result = run_ixo(dir.path(), {command, "arc"}, setup);
      const std::string word = command[0] == 't' ? "Testing " : "Extacting ";
      EXPECT_EQ(result.status, 135) << prefix << result.output;
      EXPECT_EQ(lines_without_progress(result.output), word + "ZEROS.DAT   ..CRC failed\r\n" + word +
                                                           "TEXT.TXT    ..CRC failed\r\n" + word +
                                                           "NEXT.DAT    ..OK\r\nError #135:\r\nCRC errors in archive\r\n")
          << prefix;
      expect_no_work_files(dir.path());
    }
    // The files come from the "x" pass, the later of the two. They hold the claimed 100 bytes, so
    // the excess did not reach the disk even though the check failed.
    EXPECT_EQ(fs::file_size(dir / "ZEROS.DAT"), 100u) << prefix;
    EXPECT_EQ(test::read_file(dir / "TEXT.TXT"), as_string(Bytes(text.begin(), text.begin() + 100))) << prefix;
  }
}

// Extract gives each file the time its entry holds, read as local time; an impossible
// date leaves the time of extraction.
TEST(ExtractCli, RestoredFilesGetTheirEntrysTime) {
  TempDir dir;
  ArchiveImage image;
  // The DOS packed form: years since 1980 from bit 25, month from 21, day from 16, hour from 11,
  // minute from 5, and seconds in units of two. This is 2001-02-03 04:05:06, the final 3 standing
  // for six seconds.
  const uint32_t time_2001 = (uint32_t{2001 - 1980} << 25) | (2u << 21) | (3u << 16) | (4u << 11) | (5u << 5) | 3u;
  // February 30 at midnight: every field fits its bits, yet there is no such day.
  const uint32_t impossible = (uint32_t{2001 - 1980} << 25) | (2u << 21) | (30u << 16);
  for (const auto& [name, time] : {std::pair{"RAW.DAT", time_2001}, std::pair{"EMPTY.DAT", time_2001},
                                   std::pair{"BAD.DAT", impossible}}) {
    // The empty file is included because no data is written for it, and it must get its time all
    // the same.
    const Bytes file = std::string(name) == "EMPTY.DAT" ? Bytes() : noise(500, 3);
    EntryRecord record = ArchiveImage::record_for(name, file, METHOD_RAW);
    record.comp_size = static_cast<int32_t>(file.size());
    record.timestamp = time;
    image.entry("", record, {}, file);
  }
  // A compressed entry beside the raw ones, since its file is produced by a decoder and must end
  // up with the same time.
  EntryRecord packed = ArchiveImage::record_for("TEXT.TXT", english(3000), METHOD_TEXT);
  const Bytes stream = compress_bytes(text_encode(english(3000)));
  packed.comp_size = static_cast<int32_t>(stream.size());
  packed.timestamp = time_2001;
  image.entry("", packed, {}, stream);
  image.save(dir / "ARC.IXO");
  const auto result = run_ixo(dir.path(), {"x", "arc"});
  ASSERT_EQ(result.status, 0) << result.output;
  struct tm local = {};
  // struct tm counts years from 1900 and months from 0, so 101 and 1 mean February 2001.
  local.tm_year = 101;
  local.tm_mon = 1;
  local.tm_mday = 3;
  local.tm_hour = 4;
  local.tm_min = 5;
  local.tm_sec = 6;
  // Lets mktime work out whether daylight saving applied on that date, so the expected value is
  // right in whatever time zone the test runs.
  local.tm_isdst = -1;
  const time_t expected = mktime(&local);
  for (const char* name : {"RAW.DAT", "EMPTY.DAT", "TEXT.TXT"}) {
    struct stat info;
    ASSERT_EQ(stat((dir / name).string().c_str(), &info), 0) << name;
    EXPECT_EQ(info.st_mtime, expected) << name;
  }
  struct stat bad;
  ASSERT_EQ(stat((dir / "BAD.DAT").string().c_str(), &bad), 0);
  // Being more than a year later rules out a date that was merely carried over: February 30 turned
  // into March 2, 2001 would be just 27 days after the other files and would fail here.
  EXPECT_GT(bad.st_mtime, expected + 3600 * 24 * 365);
}

}  // namespace
}  // namespace ixo
