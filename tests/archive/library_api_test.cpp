// The public library: archives it builds list and restore byte-exact and equal what ixo writes; bad input gives errors.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifndef _WIN32
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <thread>
#include <tuple>

#include "common/archive_image.h"
#include "common/cli_runner.h"
#include "common/golden.h"
#include "common/misclaimed_entries.h"
#include "common/test_inputs.h"
#include "ixo/archive.h"

// Helpers of the tests Windows skips are left unused there.
#ifdef _WIN32
#pragma GCC diagnostic ignored "-Wunused-function"
#endif

namespace ixo {
namespace {

using test::ArchiveImage;
using test::read_file;
#ifndef _WIN32
using test::run_ixo;
#endif
using test::snapshot;
using test::TempDir;
using test::write_file;

using Bytes = std::vector<uint8_t>;

// Copies the string's whole range, so zero bytes inside it survive; text_of is the inverse.
Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }
std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The sequence of std::mt19937 is fixed by the standard, so a seed stands for the same bytes on
// every run and platform. Each byte is the low 8 bits of one draw.
Bytes random_bytes(std::size_t n, uint32_t seed) {
  std::mt19937 generator(seed);
  Bytes bytes(n);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(generator());
  return bytes;
}

// The tests rely on the length being exactly n: english(1234) is expected to restore with a
// verdict size of 1234.
Bytes english(std::size_t n) { return test::repeated_line<Bytes>(n, test::FOX_LINE); }

// 8-bit samples of a slow wave: data that the delta filter improves (non-zero distances).
Bytes samples(std::size_t n) {
  Bytes bytes(n);
  for (std::size_t i = 0; i < n; ++i) {
    // The sum stays between 128 - 100 + 0 = 28 and 128 + 100 + 2 = 230, so the cast never wraps.
    // At i = 31 the sine of 1.55 rounds to 100 and (31 / 7) % 3 is 1, which gives 229.
    bytes[i] = static_cast<uint8_t>(128 + std::lround(100 * std::sin(static_cast<double>(i) / 20.0)) + (i / 7) % 3);
  }
  return bytes;
}

// What restoring an archive gives: every entry's name, bytes and verdict.
struct Restored {
  std::string name;
  Bytes data;
  bool crc_ok;
};

// The results keep the order of the archive's table, so index i here is entry i there. An entry
// that cannot be restored throws and ends the whole call; a failed CRC is only noted in its
// crc_ok.
std::vector<Restored> restore_all(const ArchiveReader& archive) {
  std::vector<Restored> all;
  for (std::size_t i = 0; i < archive.entries().size(); ++i) {
    RestoredEntry entry = archive.restore(i);
    all.push_back({archive.entries()[i].full_name(), std::move(entry.data), entry.crc_ok});
  }
  return all;
}

// Runs the action and gives the code of the ArchiveError it throws. An exception of any other type
// passes through and fails the calling test.
ErrorCode error_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const ArchiveError& error) {
    return error.code();
  }
  // The recorded failure is what counts when nothing was thrown: the io_error returned after it
  // could otherwise satisfy a caller that expects just that code.
  ADD_FAILURE() << "no ArchiveError";
  return ErrorCode::io_error;
}

// All cases go into one archive, which is then read back from memory, so a wrong length in one
// entry would also upset the entries behind it. Names are given in host form with either separator
// and in mixed case, and are expected back as upper-case DOS names, with a closing dot where there
// is no extension.
TEST(LibraryApi, BuiltArchivesListAndRestoreByteExactWithAddsMethods) {
  struct Case {
    const char* name;   // as given to add_bytes
    Bytes data;
    const char* stored;  // full name in the archive
    EntryMethod method;
    bool side_data;      // side_length above 0
  };
  // 513216 is the size at which Add transposes, and that choice comes before the one for text: the
  // same words at 30000 bytes are stored by the text method, here by the data method.
  Bytes transposed_text = english(513216);
  const std::vector<Case> cases = {
      {"notes.txt", english(30000), "NOTES.TXT", EntryMethod::text, false},
      {"sub/wave.raw", samples(50000), "SUB\\WAVE.RAW", EntryMethod::data, true},
      {"Sub\\Deep\\readme", english(500), "SUB\\DEEP\\README.", EntryMethod::text, false},
      {"pic.bin", samples(513216), "PIC.BIN", EntryMethod::data, false},
      {"big.txt", transposed_text, "BIG.TXT", EntryMethod::data, false},  // transposed although it is text
      {"noise.bin", random_bytes(20000, 7), "NOISE.BIN", EntryMethod::raw, true},  // raw, distance bytes kept
      {"tiny.bin", Bytes{0x80, 1, 2}, "TINY.BIN", EntryMethod::raw, false},
      {"empty", Bytes{}, "EMPTY.", EntryMethod::raw, false},
  };
  ArchiveBuilder builder;
  // DOS times count seconds in steps of two, so the even 30 comes back unchanged below; an odd
  // second would not.
  for (const Case& c : cases) builder.add_bytes(c.name, c.data, to_dos_time({2024, 5, 17, 13, 45, 30}), 0x21);

  const ArchiveReader archive = ArchiveReader::from_memory(builder.bytes());
  // Stops the test when the counts differ, since the loop below uses one index for the cases, the
  // entries and the restored data.
  ASSERT_EQ(archive.entries().size(), cases.size());
  const std::vector<Restored> restored = restore_all(archive);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const ArchiveEntry& entry = archive.entries()[i];
    SCOPED_TRACE(cases[i].stored);
    EXPECT_EQ(entry.full_name(), cases[i].stored);
    EXPECT_EQ(entry.original_size, static_cast<int32_t>(cases[i].data.size()));
    EXPECT_EQ(entry.method, cases[i].method);
    EXPECT_EQ(entry.side_length > 0, cases[i].side_data);
    EXPECT_EQ(entry.attributes, 0x21);
    EXPECT_EQ(entry.time().year, 2024);
    EXPECT_EQ(entry.time().second, 30);
    EXPECT_EQ(entry.last_byte, cases[i].data.empty() ? 0 : cases[i].data.back());
    EXPECT_EQ(restored[i].data, cases[i].data);
    EXPECT_TRUE(restored[i].crc_ok);
  }
  EXPECT_EQ(builder.entries().size(), cases.size());
  // The builder keeps its own table while it writes, and its offsets have to be those the reader
  // finds by walking the image. Other tests use the builder's offsets to reach into the bytes.
  EXPECT_EQ(builder.entries()[1].offset, archive.entries()[1].offset);
  EXPECT_LT(archive.entries()[0].stored_size, 30000 / 4);
  // The wave's blocks got distances, so the side data is not all zero.
  const std::size_t wave_side = archive.entries()[1].offset + 1 + 4 + 33;
  EXPECT_TRUE(std::any_of(builder.bytes().begin() + static_cast<std::ptrdiff_t>(wave_side),
                          builder.bytes().begin() + static_cast<std::ptrdiff_t>(wave_side + archive.entries()[1].side_length),
                          [](uint8_t distance) { return distance != 0; }));
}

// The same 50000 samples get side data when the filter is on, so a side_length of 0 here shows
// that the option reached the method choice. The entry must still restore without the filter.
TEST(LibraryApi, WithoutTheDeltaFilterDataIsCompressedUnfiltered) {
  ArchiveBuilder builder(BuildOptions{false});
  const ArchiveEntry entry = builder.add_bytes("WAVE.RAW", samples(50000));
  EXPECT_EQ(entry.method, EntryMethod::data);
  EXPECT_EQ(entry.side_length, 0);
  const ArchiveReader archive = ArchiveReader::from_memory(builder.bytes());
  const RestoredEntry restored = archive.restore(0);
  EXPECT_EQ(restored.data, samples(50000));
  EXPECT_TRUE(restored.crc_ok);
}

// Files that exercise every method and the naming rules of the host layer.
void write_fixture(const TempDir& dir) {
  write_file(dir / "readme.txt", text_of(english(20000)));
  write_file(dir / "wave.raw", text_of(samples(40000)));
  write_file(dir / "world95.txt", text_of(samples(9000)));  // stored without delta candidates
  write_file(dir / "Meeting notes.txt", text_of(english(700)));
  write_file(dir / "noise.bin", text_of(random_bytes(5000, 3)));
  write_file(dir / "empty", "");
  // The size makes this file a transposed entry, and the missing extension makes its DOS name end
  // in a dot, as SUB\PIC.
  write_file(dir / "sub" / "pic", text_of(samples(513216)));
  // The two dots do not fit an 8.3 name, so the file is stored under the alias DATATA~1.GZ.
  write_file(dir / "sub" / "data.tar.gz", text_of(random_bytes(300, 9)));
  // Without write permission the file must be stored with the read-only attribute; the comparison
  // with the program checks this as 0x21.
  chmod((dir / "readme.txt").string().c_str(), 0444);
}

// The fixture's files in the order `ixo a /r` collects them: each directory's files sorted
// by DOS name, then its subdirectories; `after_each` runs after every add.
void add_fixture(ArchiveBuilder& builder, const TempDir& dir, const std::function<void()>& after_each = {}) {
  const std::string root = dir.path().string() + "/";
  // The archive directory is given once without and once with a closing backslash, and both must
  // lead to SUB\. The order of the rows matters, because the result is compared byte for byte with
  // an archive whose entries the program ordered itself.
  const std::pair<const char*, const char*> adds[] = {
      {"empty", ""},      {"Meeting notes.txt", ""}, {"noise.bin", ""},       {"readme.txt", ""},
      {"wave.raw", ""},   {"world95.txt", ""},       {"sub/data.tar.gz", "sub"}, {"sub/pic", "SUB\\"},
  };
  for (const auto& [file, archive_dir] : adds) {
    builder.add_file(root + file, archive_dir);
    if (after_each) after_each();
  }
}

// The builder holds its archive in memory, so callers can take its bytes or save it. The file
// builder's test calls add_fixture directly instead.
ArchiveBuilder build_fixture(const TempDir& dir, BuildOptions options = {}) {
  ArchiveBuilder builder(options);
  add_fixture(builder, dir);
  return builder;
}

// Both sides archive the same fixture, once with and once without the delta filter, and the
// archives must be equal as whole files. That covers names, times, attributes, order and streams
// together; the list of names after it shows which entry is wrong when the bytes differ.
TEST(LibraryApi, AgreesWithTheArchivesOfTheIxoProgram) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows: runs the ixo program, which takes the Win32 process runner of the end-to-end tests";
#else
  TempDir dir;
  write_fixture(dir);
  for (const bool delta : {true, false}) {
    SCOPED_TRACE(delta ? "with delta filter" : "with /MM");
    std::vector<std::string> args = {"a", "/r"};
    // On the program's side /mm turns the delta filter off, which BuildOptions{delta} does for the
    // builder. The two must change together or the archives differ for the wrong reason.
    if (!delta) args.push_back("/mm");
    args.push_back("ARC");
    const auto result = run_ixo(dir.path(), args);
    ASSERT_EQ(result.status, 0) << result.output;
    const std::string made_by_ixo = read_file(dir / "ARC.IXO");
    // The archive is removed once its bytes are read, so the library and the second pass see the
    // same directory as the first run did.
    std::filesystem::remove(dir / "ARC.IXO");

    const ArchiveBuilder builder = build_fixture(dir, BuildOptions{delta});
    EXPECT_EQ(text_of(builder.bytes()), made_by_ixo);
    std::vector<std::string> names;
    for (const ArchiveEntry& entry : builder.entries()) names.push_back(entry.full_name());
    EXPECT_EQ(names, (std::vector<std::string>{"EMPTY.", "MEETIN~1.TXT", "NOISE.BIN", "README.TXT", "WAVE.RAW",
                                               "WORLD95.TXT", "SUB\\DATATA~1.GZ", "SUB\\PIC."}));
    EXPECT_EQ(builder.entries()[3].attributes, 0x21);  // read-only README.TXT
  }
#endif
}

// The program is held to one CPU while the builder may use them all, so equal archives show that
// the way the search is split over threads leaves no trace in the output.
TEST(LibraryApi, ALargeEntryBuiltOnEveryCpuEqualsTheArchiveOfIxoOnOne) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows: runs the ixo program, which takes the Win32 process runner of the end-to-end tests";
#else
  // Text, samples and noise in pieces, 3 MB: the builder's search runs on several threads.
  std::mt19937 generator(5);
  Bytes data;
  // Pieces of 1000 to 30999 bytes are added until 3 MiB is reached, so the kind of data changes
  // many times within the entry. The last piece may carry the size somewhat past 3 MiB.
  while (data.size() < (3u << 20)) {
    const std::size_t piece = 1000 + generator() % 30000;
    // The first draw picks text one time in three; the second shares the rest evenly between
    // samples and noise. The operands of a conditional run in a fixed order, so the data is the
    // same on every run.
    const Bytes part = generator() % 3 == 0 ? english(piece) : generator() % 2 ? samples(piece) : random_bytes(piece, static_cast<uint32_t>(generator()));
    data.insert(data.end(), part.begin(), part.end());
  }
  TempDir dir;
  write_file(dir / "large.dat", text_of(data));
  const auto result = run_ixo(dir.path(), {"a", "ARC", "large.dat"}, "", "taskset -c 0");
  ASSERT_EQ(result.status, 0) << result.output;
  ArchiveBuilder builder;
  builder.add_file((dir / "large.dat").string());
  // EXPECT_TRUE on the comparison keeps a failure from printing megabytes of bytes, which
  // EXPECT_EQ would do.
  EXPECT_TRUE(text_of(builder.bytes()) == read_file(dir / "ARC.IXO"));
  EXPECT_TRUE(restore_all(ArchiveReader::from_memory(builder.bytes()))[0].data == data);
#endif
}

// The two directions are checked apart: first the library restores the program's archive against
// the source files, then the program tests and extracts an archive the library saved. A mistake
// shared by the library's own writer and reader would show in one of them.
TEST(LibraryApi, RestoresWhatTheIxoProgramArchivedAndIxoRestoresWhatTheLibraryBuilt) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows: runs the ixo program, which takes the Win32 process runner of the end-to-end tests";
#else
  TempDir dir;
  write_fixture(dir);
  ASSERT_EQ(run_ixo(dir.path(), {"a", "/r", "ARC"}).status, 0);
  const ArchiveReader archive = ArchiveReader::open((dir / "ARC.IXO").string());
  // These are the source files in the order the program collects them, so row i is the origin of
  // entry i. The archive itself knows only the DOS names, such as MEETIN~1.TXT for the second.
  const std::vector<std::string> host_names = {"empty",      "Meeting notes.txt", "noise.bin",       "readme.txt",
                                               "wave.raw",   "world95.txt",       "sub/data.tar.gz", "sub/pic"};
  const std::vector<Restored> restored = restore_all(archive);
  ASSERT_EQ(restored.size(), host_names.size());
  for (std::size_t i = 0; i < restored.size(); ++i) {
    EXPECT_EQ(text_of(restored[i].data), read_file(dir / host_names[i])) << restored[i].name;
    EXPECT_TRUE(restored[i].crc_ok) << restored[i].name;
  }

  // The other way round: ixo tests and extracts an archive the library saved.
  TempDir out;
  build_fixture(dir).save((out / "LIB.IXO").string());
  const auto tested = run_ixo(out.path(), {"t", "LIB"});
  EXPECT_EQ(tested.status, 0);
  EXPECT_EQ(std::count(tested.output.begin(), tested.output.end(), '\n'), 8 + 8);  // banner and one line each
  EXPECT_EQ(tested.output.find("CRC failed"), std::string::npos) << tested.output;
  ASSERT_EQ(run_ixo(out.path(), {"x", "LIB"}).status, 0);
  // Extraction makes files by their DOS names: sub/pic was stored as SUB\PIC. and appears as
  // SUB/PIC, without the closing dot.
  EXPECT_EQ(read_file(out / "SUB" / "PIC"), read_file(dir / "sub" / "pic"));
  EXPECT_EQ(read_file(out / "MEETIN~1.TXT"), read_file(dir / "Meeting notes.txt"));
#endif
}

// Unlike restore, this form returns no bytes, so the verdict carries the size and the CRC-32 of
// what was written, and the file is read back to compare the content.
TEST(LibraryApi, RestoreToFileWritesTheBytesAndGivesTheVerdict) {
  TempDir dir;
  ArchiveBuilder builder;
  builder.add_bytes("A.TXT", english(1234));
  builder.save((dir / "A.IXO").string());
  const ArchiveReader archive = ArchiveReader::open((dir / "A.IXO").string());
  const RestoreVerdict verdict = archive.restore_to_file(0, (dir / "a.txt").string());
  EXPECT_EQ(verdict.size, 1234u);
  EXPECT_TRUE(verdict.crc_ok);
  EXPECT_EQ(verdict.crc32, archive.entries()[0].crc32);
  EXPECT_EQ(read_file(dir / "a.txt"), text_of(english(1234)));
  // The directory of the destination is not created for the caller; without it the call fails with
  // io_error.
  EXPECT_EQ(error_of([&] { archive.restore_to_file(0, (dir / "missing" / "a.txt").string()); }), ErrorCode::io_error);
}

// Four threads share one reader opened from a file, so they would disturb one another if a restore
// depended on a common file position or buffer. Each must find all 8 entries good.
TEST(LibraryApi, ConcurrentRestoresFromOneFileAgree) {
  TempDir dir;
  ArchiveBuilder builder;
  for (int i = 0; i < 8; ++i) builder.add_bytes("F" + std::to_string(i) + ".DAT", samples(20000 + 1000 * i));
  builder.save((dir / "C.IXO").string());
  const ArchiveReader archive = ArchiveReader::open((dir / "C.IXO").string());
  std::vector<int> good(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The reader and the counters are captured by reference, which holds because the threads are
    // joined before either goes out of scope. t is copied, as the loop goes on changing it.
    threads.emplace_back([&archive, &good, t] {
      for (std::size_t i = 0; i < archive.entries().size(); ++i) {
        // Each thread starts at its own entry and wraps round: thread 3 restores 3 to 7 and then 0
        // to 2. The threads are thus reading different places of the file at about the same time.
        const RestoredEntry entry = archive.restore((i + static_cast<std::size_t>(t)) % archive.entries().size());
        // Each thread writes only its own element, so the counters need no lock.
        good[static_cast<std::size_t>(t)] += entry.crc_ok ? 1 : 0;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(good, (std::vector<int>{8, 8, 8, 8}));
}

// Single bytes are changed first, to reach each refusal on its own, and then the archive is cut at
// every length from the header to its end. Opening alone must find these faults; no entry is
// restored here.
TEST(LibraryApi, HeadersAndTablesThatAreNotArchivesAreRefused) {
  ArchiveBuilder builder;
  builder.add_bytes("A.TXT", english(3000));
  builder.add_bytes("SUB/B.BIN", samples(3000));
  const Bytes good = builder.bytes();
  const std::size_t second = builder.entries()[1].offset;
  // Changes one byte in a copy, so the cases do not affect each other.
  auto with = [&](std::size_t at, uint8_t value) {
    Bytes bytes = good;
    bytes[at] = value;
    return bytes;
  };
  auto cut = [&](std::size_t size) { return Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(size)); };
  struct Case {
    const char* what;
    Bytes bytes;
    ErrorCode code;
  };
  // Positions count from the second entry: 1 length byte, 4 bytes for SUB\, then the record. Byte
  // 15 of the record is the top byte of the little-endian stored size at 12 to 15, so 0x80 makes
  // it negative; byte 29 is the method. Set to raw, the method contradicts a stored size that
  // compression has made smaller than 3000.
  const std::vector<Case> cases = {
      {"empty file", Bytes{}, ErrorCode::not_archive},
      {"short magic", bytes_of("IX"), ErrorCode::not_archive},
      {"other magic", with(0, 'Z'), ErrorCode::not_archive},
      {"version 8", with(3, 8), ErrorCode::wrong_version},
      {"version 10", with(3, 10), ErrorCode::wrong_version},
      {"record cut short", cut(second + 1 + 4 + 20), ErrorCode::damaged_archive},
      {"path cut short", cut(second + 3), ErrorCode::damaged_archive},
      {"negative stored size", with(second + 1 + 4 + 15, 0x80), ErrorCode::damaged_archive},
      {"raw entry whose sizes disagree", with(second + 1 + 4 + 29, METHOD_RAW), ErrorCode::damaged_archive},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of([&] { ArchiveReader::from_memory(c.bytes); }), c.code) << c.what;
  }
  // The table is read whole: a cut between two entries leaves the entries before it, a cut
  // anywhere inside an entry is a damaged archive whose message names the entry's offset.
  const std::size_t ends[] = {HEADER_SIZE, second, good.size()};
  // Cuts shorter than the header are judged by the bytes present and are covered by the cases
  // around this loop.
  for (std::size_t size = HEADER_SIZE; size <= good.size(); ++size) {
    // The place in ends is also the number of whole entries: a cut at HEADER_SIZE leaves 0, one at
    // the second entry's offset leaves 1, and the full size leaves 2.
    const auto boundary = std::find(std::begin(ends), std::end(ends), size);
    if (boundary != std::end(ends)) {
      EXPECT_EQ(ArchiveReader::from_memory(cut(size)).entries().size(),
                static_cast<std::size_t>(boundary - std::begin(ends)))
          << size;
      continue;
    }
    try {
      ArchiveReader::from_memory(cut(size));
      ADD_FAILURE() << "a cut at " << size << " opened";
    } catch (const ArchiveError& error) {
      EXPECT_EQ(error.code(), ErrorCode::damaged_archive) << size;
      // The first entry starts right after the header, so a cut before the second entry has to
      // name HEADER_SIZE, and any later one the second entry's offset.
      const std::size_t entry = size < second ? HEADER_SIZE : second;
      EXPECT_NE(std::string(error.what()).find("offset " + std::to_string(entry)), std::string::npos) << error.what();
    }
  }
  TempDir dir;
  EXPECT_EQ(error_of([&] { ArchiveReader::open((dir / "none.ixo").string()); }), ErrorCode::io_error);
  EXPECT_EQ(error_of([&] { ArchiveReader::open(dir.path().string()); }), ErrorCode::io_error);
  // A header alone is an empty archive, also when it is shorter than 9 bytes.
  EXPECT_TRUE(ArchiveReader::from_memory(cut(9)).entries().empty());
  // The length 4 is given explicitly: magic and version are enough for a header, and no entry
  // follows.
  EXPECT_TRUE(ArchiveReader::from_memory(bytes_of(std::string("IXO\x09", 4))).entries().empty());
}

// Targeted damage comes first, each with the outcome it must have. After that come cuts and random
// changes, where any ArchiveError or verdict will do, but a crash or another exception fails the
// test.
TEST(LibraryApi, DamagedEntriesGiveErrorsOrCrcFailuresNeverCrashes) {
  ArchiveBuilder builder;
  builder.add_bytes("A.TXT", english(3000));
  builder.add_bytes("B.BIN", samples(6000));
  builder.add_bytes("C.BIN", random_bytes(400, 5));
  const Bytes good = builder.bytes();
  const ArchiveEntry& b = builder.entries()[1];
  // B.BIN has no path, so only the length byte lies between the start of the entry and its record.
  const std::size_t b_record = b.offset + 1;

  // There are three entries, so 3 is the first index past the table.
  EXPECT_EQ(error_of([&] { ArchiveReader::from_memory(good).restore(3); }), ErrorCode::invalid_argument);

  // An unknown method on an entry without side data, so that the table still reads.
  Bytes unknown = good;
  // Byte 29 of the record is the method; 7 is outside the numbers 0 to 3 that the format uses. The
  // table still opens, and only restoring the entry is refused.
  unknown[builder.entries()[0].offset + 1 + 29] = 7;
  EXPECT_EQ(error_of([&] { ArchiveReader::from_memory(unknown).restore(0); }), ErrorCode::unknown_method);

  Bytes flipped = good;
  // The position is 40 bytes into the payload, behind the 33-byte record and the side data, so the
  // table is untouched. The exclusive or with a non-zero value is certain to change the byte,
  // which assigning a fixed value would not be.
  flipped[b_record + 33 + b.side_length + 40] ^= 0x55;
  EXPECT_FALSE(ArchiveReader::from_memory(flipped).restore(1).crc_ok);

  // Every cut and many random byte changes: an ArchiveError or a verdict, nothing else.
  std::mt19937 generator(11);
  int restores = 0;
  // There are two levels of catching: an archive that does not open ends the attempt, while an
  // entry that does not restore leaves the others to be tried. Other exceptions are not caught, so
  // they fail the test.
  auto try_all = [&](const Bytes& bytes) {
    try {
      const ArchiveReader archive = ArchiveReader::from_memory(bytes);
      for (std::size_t i = 0; i < archive.entries().size(); ++i) {
        try {
          archive.restore(i);
          ++restores;
        } catch (const ArchiveError&) {
        }
      }
    } catch (const ArchiveError&) {
    }
  };
  // Cuts are taken at every seventh length, starting with an empty image.
  for (std::size_t size = 0; size <= good.size(); size += 7) try_all(Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(size)));
  for (int round = 0; round < 300; ++round) {
    Bytes bytes = good;
    // Up to four bytes change per round, since a position may be drawn twice or the drawn value
    // may be the one already there.
    for (int k = 0; k < 4; ++k) bytes[generator() % bytes.size()] = static_cast<uint8_t>(generator());
    try_all(bytes);
  }
  // Guards against a loop that tests nothing: if nearly every damaged image were refused on
  // opening, the restore code would hardly run.
  EXPECT_GT(restores, 300);
}

// Every refused add must leave the builder as it was. The bytes are therefore copied after two
// good entries and compared once all the refusals are over, both those from memory and those from
// host files.
TEST(LibraryApi, NamesThatCannotBeStoredAndNamesGivenTwiceAreRefused) {
  ArchiveBuilder builder;
  builder.add_bytes("KEEP.TXT", english(10));
  builder.add_bytes("sub/Notes.txt", english(10));
  const Bytes before = builder.bytes();
  // The rows cover empty names, dot components, absolute and drive paths, names that differ only
  // in case from a stored one, and clashes between files and directories: sub is already a
  // directory, and sub/Notes.txt is already a file. The last path has nine directories of 8
  // characters with a separator each, 9 * 9 = 81.
  const std::vector<std::string> refused = {
      "",         "sub/",       "../X.TXT",  "/ABS.TXT", "A/../B.TXT", "C:X.TXT", "./A.TXT", "A//B.TXT",
      "..",       "...",        "keep.txt",  "KEEP.TXT", "SUB/notes.TXT",         "sub",  // a directory's name
      "sub/Notes.txt/x.txt",  // a file's name as a directory
      "AAAAAAAA/BBBBBBBB/CCCCCCCC/DDDDDDDD/EEEEEEEE/FFFFFFFF/GGGGGGGG/HHHHHHHH/IIIIIIII/A.TXT"};  // 81 characters
  for (const std::string& name : refused) {
    try {
      builder.add_bytes(name, english(5));
      ADD_FAILURE() << name << " was taken";
    } catch (const ArchiveError& error) {
      EXPECT_EQ(error.code(), ErrorCode::invalid_argument) << name;
      // Every string contains the empty one, so looking for an empty name in the message would
      // prove nothing.
      if (!name.empty()) {
        EXPECT_NE(std::string(error.what()).find(name), std::string::npos) << name << ": " << error.what();
      }
    }
  }
  EXPECT_EQ(error_of([&] { builder.add_file("/no/such/file"); }), ErrorCode::io_error);
  TempDir dir;
  // A directory given as the file to add is the caller's mistake and so invalid_argument, whereas
  // opening a directory as an archive gives io_error.
  EXPECT_EQ(error_of([&] { builder.add_file(dir.path().string()); }), ErrorCode::invalid_argument);
  write_file(dir / "ok.txt", "ok");
  write_file(dir / "keep.txt", "again");
  EXPECT_EQ(error_of([&] { builder.add_file((dir / "ok.txt").string(), "../up"); }), ErrorCode::invalid_argument);
  // The file exists and is readable; it is refused because its name becomes KEEP.TXT, which the
  // builder already holds.
  EXPECT_EQ(error_of([&] { builder.add_file((dir / "keep.txt").string()); }), ErrorCode::invalid_argument);
  EXPECT_EQ(builder.bytes(), before);
  EXPECT_EQ(builder.entries().size(), 2u);
  // A path of exactly 79 characters still fits: eight directories of 8 characters, then 6.
  std::string deep;
  for (char c = 'A'; c < 'I'; ++c) deep += std::string(8, c) + "/";
  // Eight names of 8 with their separators make 72, and IIIIII with its own makes 79. This add
  // succeeds and changes the builder, so it has to follow the comparison with the earlier bytes.
  EXPECT_EQ(builder.add_bytes(deep + "IIIIII/A.TXT", english(5)).path.size(), 79u);
}

// Every name the library takes is a host name (UTF-8), stored as `ixo a` stores it: a
// valid 8.3 name upper-cased in code page 437, any other the alias a directory search
// gives it among the names before it in its directory.
TEST(LibraryApi, HostNamesBecomeTheDosNamesAndAliasesIxoGivesThem) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows: runs the ixo program, which takes the Win32 process runner of the end-to-end tests";
#else
  TempDir dir;
  write_file(dir / "Café" / "résumé.txt", "cv");
  write_file(dir / "Café" / "naïve résumé.txt", "long");
  ArchiveBuilder builder;
  // The second argument names the directory in the archive, also as UTF-8: Ü is stored as the
  // single byte 0x9A. It replaces the host directory Café, which leaves no trace in the entry.
  builder.add_file((dir / "Café" / "résumé.txt").string(), "Ü");
  builder.add_file((dir / "Café" / "naïve résumé.txt").string());
  builder.add_bytes("Ü/README", bytes_of("read me"));
  builder.add_bytes("café.txt", bytes_of("coffee"));
  builder.add_bytes("Meeting notes/agenda.txt", bytes_of("1."));
  // Directory names are matched without regard to the case of ASCII letters, so this entry reuses
  // the alias MEETIN~1 instead of getting MEETIN~2.
  builder.add_bytes("meeting NOTES/minutes.txt", bytes_of("2."));  // the same directory
  builder.add_bytes("Meeting notes.txt", bytes_of("3."));
  builder.add_bytes("Meeting notes.doc", bytes_of("4."));
  builder.add_bytes("TOOLONGNAME.TXT", bytes_of("5."));
  builder.add_bytes(std::string("BAD\x01.TXT"), bytes_of("6."));
  struct Case {
    const char* dos;
    const char* host;
  };
  // The DOS side is in code page 437, where é is 0x82, ï is 0x8B and Ü is 0x9A. Only a to z are
  // upper-cased, so résumé.txt becomes R, 0x82, SUM, 0x82 and keeps its small é when turned back
  // into a host name.
  const Case cases[] = {
      {"\x9A\\R\x82SUM\x82.TXT", "Ü/RéSUMé.TXT"},
      {"NA\x8BVER~1.TXT", "NAïVER~1.TXT"},
      {"\x9A\\README.", "Ü/README"},
      {"CAF\x82.TXT", "CAFé.TXT"},
      {"MEETIN~1\\AGENDA.TXT", "MEETIN~1/AGENDA.TXT"},
      {"MEETIN~1\\MINUTES.TXT", "MEETIN~1/MINUTES.TXT"},
      {"MEETIN~1.TXT", "MEETIN~1.TXT"},  // the directory's alias has no extension
      {"MEETIN~1.DOC", "MEETIN~1.DOC"},
      {"TOOLON~1.TXT", "TOOLON~1.TXT"},
      {"BAD~1.TXT", "BAD~1.TXT"},
  };
  // The rows are matched to the entries by position, so a different count must stop the test
  // before the loop.
  ASSERT_EQ(builder.entries().size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(builder.entries()[i].dos_name(), cases[i].dos) << i;
    EXPECT_EQ(builder.entries()[i].host_name(), cases[i].host) << i;
  }
  // What ixo x makes is what host_name() says.
  builder.save((dir / "NAMES.IXO").string());
  const auto extracted = run_ixo(dir.path(), {"x", "names"});
  ASSERT_EQ(extracted.status, 0) << extracted.output;
  // Looks for the files on disk under the names host_name() gave, which ties the library's naming
  // to the program's extraction.
  for (const Case& c : cases) EXPECT_TRUE(std::filesystem::is_regular_file(dir / c.host)) << c.host;

  // The public rule gives what a directory search of those host files shows.
  const std::vector<std::string> names = {"Meeting notes.txt", "Meeting notes.doc", "MEETIN~1.TXT", "a.txt", "A.TXT"};
  TempDir listed;
  for (const std::string& name : names) write_file(listed / name, "x");
  // The program prints the DOS name of each file as it compresses it, so its output shows the
  // aliases that a real directory search gave these files.
  const auto listing = run_ixo(listed.path(), {"a", "list"});
  for (const std::string& name : names) {
    const std::string dos = dos_name_among(name, names);
    EXPECT_NE(listing.output.find("Compressing " + dos), std::string::npos) << name << " as " << dos << listing.output;
  }
  EXPECT_EQ(dos_name_among("résumé.txt", {}), "R\x82SUM\x82.TXT");
  // The upper-cased form A.TXT is already taken by a neighbour, so the name gets an alias although
  // it would be valid 8.3 on its own.
  EXPECT_EQ(dos_name_among("a.txt", {"A.TXT"}), "A~1.TXT");
#endif
}

// The engine is used directly here, without archive, filter or CRC. Empty input has to make the
// round trip like any other.
TEST(LibraryApi, EngineRoundTripsInMemoryAndSurvivesGarbage) {
  for (const Bytes& data : {Bytes{}, english(100000), samples(70000), random_bytes(5000, 1)}) {
    EXPECT_EQ(decompress(compress(data)), data);
    EXPECT_EQ(decompress(compress(data), data.size()), data);  // a limit of exactly the size
  }
  EXPECT_LT(compress(english(100000)).size(), 100000u / 5);
  // Garbage never crashes: it is refused as damaged, or restores to whatever a chance end
  // mark leaves.
  int refused = 0;
  for (uint32_t seed = 0; seed < 20; ++seed) {
    try {
      decompress(random_bytes(2000, seed));
    } catch (const ArchiveError& error) {
      // No limit is given, so a refusal can only mean damage and not output_limit.
      EXPECT_EQ(error.code(), ErrorCode::damaged_archive);
      ++refused;
    }
  }
  // At least one seed must be refused, or the check inside the handler would never have run.
  EXPECT_GT(refused, 0);
}

// Each case is a sound stream that was shortened or lengthened, or no stream at all. Nothing here
// carries a checksum, so the decoder has to notice from the stream itself.
TEST(LibraryApi, DecompressRefusesDamagedStreamsAndOutputBeyondItsLimit) {
  const Bytes text = english(200000);
  const Bytes stream = compress(text);
  Bytes extended = stream;
  const Bytes tail = random_bytes(20000, 4);
  // Random bytes follow the complete stream, so a decoder that simply stopped at the end mark
  // would return the right text and miss them.
  extended.insert(extended.end(), tail.begin(), tail.end());
  struct Case {
    const char* what;
    Bytes stream;
    std::size_t limit;
  };
  // The limit is SIZE_MAX throughout, so that none of these can end as output_limit instead. The
  // last word is taken off as two bytes.
  const std::vector<Case> cases = {
      {"1 MiB of random bytes", random_bytes(1 << 20, 1), SIZE_MAX},
      {"a stream cut in half", Bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(stream.size() / 2)),
       SIZE_MAX},
      {"a stream without its last word", Bytes(stream.begin(), stream.end() - 2), SIZE_MAX},
      {"blocks after the end mark", extended, SIZE_MAX},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of([&] { decompress(c.stream, c.limit); }), ErrorCode::damaged_archive) << c.what;
  }
  // The counterpart to the cases: the unchanged stream passes with a limit of exactly its size, so
  // the refusals above come from the changes made to it.
  EXPECT_EQ(decompress(stream, text.size()), text);
}

// A sound stream that restores to more than the caller allows is output_limit, apart from damage.
TEST(LibraryApi, DecompressBeyondItsLimitIsOutputLimit) {
  const Bytes text = english(200000);
  const Bytes stream = compress(text);
  // The limits run from one byte short of the text down to nothing. A stream that gives even one
  // byte more than allowed must be refused, not cut to fit.
  for (const std::size_t limit : {text.size() - 1, std::size_t{65536}, std::size_t{1}, std::size_t{0}}) {
    EXPECT_EQ(error_of([&] { decompress(stream, limit); }), ErrorCode::output_limit) << limit;
  }
  // A limit of 0 is no error in itself: a stream that restores to nothing stays within it.
  EXPECT_EQ(decompress(compress(Bytes{}), 0), Bytes{});
  // Random bytes restore to more than 1 MiB before their damage shows.
  EXPECT_EQ(error_of([&] { decompress(random_bytes(1 << 20, 2), 1 << 20); }), ErrorCode::output_limit);
}

// The expected names are strings of their own, so a new or renamed code has to be entered here as
// well.
TEST(LibraryApi, EveryErrorCodeHasItsName) {
  const std::vector<std::pair<ErrorCode, std::string>> names = {
      {ErrorCode::io_error, "io_error"},           {ErrorCode::not_archive, "not_archive"},
      {ErrorCode::wrong_version, "wrong_version"}, {ErrorCode::damaged_archive, "damaged_archive"},
      {ErrorCode::unknown_method, "unknown_method"}, {ErrorCode::invalid_argument, "invalid_argument"},
      {ErrorCode::out_of_memory, "out_of_memory"}, {ErrorCode::cancelled, "cancelled"},
      {ErrorCode::output_limit, "output_limit"},
  };
  for (const auto& [code, name] : names) EXPECT_EQ(to_string(code), name);
  // The list's size, 9, serves as the first value past the codes. This holds only while the codes
  // count from 0 and the list names every one, so a code added without a row here makes the check
  // fail.
  EXPECT_STREQ(to_string(static_cast<ErrorCode>(names.size())), "unknown");
  EXPECT_STREQ(to_string(static_cast<ErrorCode>(-1)), "unknown");
}

// A file that is no archive, or of another version, names its path in the error.
TEST(LibraryApi, HeaderErrorsCarryTheArchivePath) {
  TempDir dir;
  test::write_file(dir / "notes.txt", "plain text");
  // The explicit length keeps exactly the magic and the version byte 8, which is enough for the
  // verdict wrong_version.
  test::write_file(dir / "old.ixo", std::string("IXO\x08", 4));
  for (const auto& [name, code] : {std::pair{"notes.txt", ErrorCode::not_archive}, {"old.ixo", ErrorCode::wrong_version}}) {
    const std::string path = (dir / name).string();
    try {
      ArchiveReader::open(path);
      ADD_FAILURE() << name << " opened";
    } catch (const ArchiveError& error) {
      EXPECT_EQ(error.code(), code) << name;
      EXPECT_EQ(error.path(), path) << name;
      // The host opened and read the file without trouble, so there is no errno to report; the
      // refusal is the library's own.
      EXPECT_EQ(error.system_error(), 0) << name;
    }
  }
  try {
    ArchiveReader::from_memory(bytes_of("PK"));
    ADD_FAILURE() << "an image that is no archive opened";
  } catch (const ArchiveError& error) {
    EXPECT_EQ(error.code(), ErrorCode::not_archive);
    // An image in memory has no path, and the error says so with an empty string.
    EXPECT_EQ(error.path(), "");
  }
}

// Each case is packed and split again. The first and second rows are the earliest and the latest
// time the format can hold; the third is spelled out as shifts to show the fields.
TEST(LibraryApi, DosTimesSplitAndPack) {
  struct Case {
    DateTime fields;
    uint32_t packed;
  };
  // From the top bit down the fields are year since 1980, month, day, hour, minute and half the
  // seconds. In the last row 2024 gives 44 and 30 seconds give 15; in the second, 2107 gives 127
  // and 58 seconds give 29, the 0x1D in the low five bits of 0x7D.
  const std::vector<Case> cases = {
      {{1980, 1, 1, 0, 0, 0}, 0x00210000},
      {{2107, 12, 31, 23, 59, 58}, 0xFF9FBF7D},
      {{2024, 5, 17, 13, 45, 30}, (44u << 25) | (5u << 21) | (17u << 16) | (13u << 11) | (45u << 5) | 15u},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(to_dos_time(c.fields), c.packed);
    const DateTime back = to_date_time(c.packed);
    EXPECT_EQ(std::tie(back.year, back.month, back.day, back.hour, back.minute, back.second),
              std::tie(c.fields.year, c.fields.month, c.fields.day, c.fields.hour, c.fields.minute, c.fields.second));
  }
  // 1970 lies before the format's first year and becomes 1980, while second 1 halves to 0, so the
  // result equals the first row of the table.
  EXPECT_EQ(to_dos_time({1970, 1, 1, 0, 0, 1}), 0x00210000u);  // clamped year, halved second
  EXPECT_STREQ(library_version(), IXO_VERSION);
  // The header's version macros are the library's version.
  EXPECT_EQ(std::to_string(IXO_VERSION_MAJOR) + "." + std::to_string(IXO_VERSION_MINOR) + "." +
                std::to_string(IXO_VERSION_PATCH),
            library_version());
}

// The library's entries carry exactly the streams and side data of the reference outputs.
TEST(LibraryApi, EntriesMatchTheGoldenStreamsOfTheCorpus) {
  const auto shared = test::shared_dir();
  if (!shared) GTEST_SKIP() << "no shared corpus at " << IXO_SHARED_DIR;
  const std::vector<test::GoldenRow> golden = test::load_golden();
  // A row that is not found gives a word that can never equal a digest, so the comparison fails
  // and its output shows what was wrong.
  auto sha_of = [&](const std::string& file, const std::string& form) {
    for (const test::GoldenRow& row : golden) {
      if (row.file == file && row.form == form) return row.sha256;
    }
    return std::string("missing");
  };
  for (const std::string file : {"canterbury/grammar.lsp", "canterbury/sum", "canterbury/ptt5", "calgary/obj1"}) {
    SCOPED_TRACE(file);
    const Bytes data = test::read_file_bytes(*shared / "corpus" / file);
    ArchiveBuilder builder;
    const ArchiveEntry entry = builder.add_bytes(std::filesystem::path(file).filename().string(), data);
    const ArchiveReader archive = ArchiveReader::from_memory(builder.bytes());
    ASSERT_EQ(archive.entries().size(), 1u);
    // Skips the length byte, the path and the 33-byte record; the side data follows, then the
    // payload. Both spans look into the builder's own buffer and hold only while nothing more is
    // added.
    const std::size_t side_at = entry.offset + 1 + entry.path.size() + 33;
    const std::span<const uint8_t> side(builder.bytes().data() + side_at, entry.side_length);
    const std::span<const uint8_t> payload(builder.bytes().data() + side_at + entry.side_length,
                                           static_cast<std::size_t>(entry.stored_size));
    // The order of the tests matters: a transposed entry also has the data method, so its size has
    // to be checked before the delta case is assumed. Text of that size is transposed too and does
    // not get here, as its method is data.
    if (entry.method == EntryMethod::text) {
      EXPECT_EQ(test::sha256_hex(payload), sha_of(file, "text-stream"));
    } else if (data.size() == 513216) {
      EXPECT_EQ(test::sha256_hex(payload), sha_of(file, "transposed-stream"));
    } else {
      ASSERT_EQ(entry.method, EntryMethod::data);
      EXPECT_EQ(test::sha256_hex(payload), sha_of(file, "delta-stream"));
      EXPECT_EQ(test::sha256_hex(side), sha_of(file, "delta-side"));
    }
    const RestoredEntry restored = archive.restore(0);
    EXPECT_EQ(restored.data, data);
    EXPECT_TRUE(restored.crc_ok);
  }
}

#ifndef _WIN32  // fork and /proc
// A field of /proc/self/status in B ("VmHWM:", "VmRSS:"); -1 when missing.
long status_kb(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The field name is cut off and std::stol skips the blanks before the number and stops at the
    // unit behind it.
    if (line.starts_with(field)) return std::stol(line.substr(field.size()));
  }
  return -1;
}

// Runs `work` in a child process of its own and returns what it returned (a plain struct).
template <typename Result>
Result in_child(const std::function<Result()>& work) {
  // The result crosses the pipe as raw bytes, so it must not hold pointers or own memory: strings
  // and vectors are not allowed in it. It should also be small, because the parent reads it with a
  // single call.
  int channel[2];
  EXPECT_EQ(pipe(channel), 0);
  const pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    const Result result = work();
    const bool sent = write(channel[1], &result, sizeof result) == static_cast<ssize_t>(sizeof result);
    // _exit leaves without running destructors or exit handlers, so the child cannot delete the
    // parent's temporary directories or print the test results a second time.
    _exit(sent ? 0 : 1);
  }
  // The parent gives up its copy of the writing end, so that its read returns at once when the
  // child dies without a result, instead of waiting for ever.
  close(channel[1]);
  Result result{};
  EXPECT_EQ(read(channel[0], &result, sizeof result), static_cast<ssize_t>(sizeof result));
  close(channel[0]);
  int status = 0;
  // The child is waited for after its result was read, which also keeps it from staying behind as
  // a zombie.
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  return result;
}

// The growth of the peak resident size while `work` runs, in B: the peak is first set
// back to the present size.
long peak_growth_kb(const std::function<void()>& work) {
  // Writing 5 to clear_refs makes the kernel set the peak back to the present size. The stream is
  // a temporary, so it is flushed and closed at the end of this statement, before the size is
  // read.
  std::ofstream("/proc/self/clear_refs") << "5";
  const long before = status_kb("VmRSS:");
  work();
  return status_kb("VmHWM:") - before;
}

#endif

// A streamed restore as a child process measured it.
struct StreamedRestore {
  long restore_to_kb = -1;        // peak growth of restore_to
  long restore_to_file_kb = -1;   // peak growth of restore_to_file
  std::size_t largest_block = 0;  // the largest block handed to the sink
  RestoreVerdict verdict;         // restore_to's
  RestoreVerdict file_verdict;    // restore_to_file's
  bool failed = false;            // an ArchiveError
};

// The archive is made and opened first, then each way of restoring is measured in its own child,
// and only afterwards does this process build the expected bytes and compare. The entry is about
// six times the allowed peak, so a restore that held it whole could not pass.
TEST(LibraryApi, StreamedRestoreOfA100MBEntryStaysUnder16MBPeakAndEqualsRestore) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows: measures the peak resident size of a forked child from /proc";
#else
  constexpr std::size_t SIZE = std::size_t{100} << 20;
  struct Case {
    const char* what;
    // A function and not the data itself, so the 100 MiB need not be kept in memory from the
    // writing of the archive to the comparison.
    Bytes (*make)(std::size_t);
    EntryMethod method;
    bool side_data;
  };
  const Case cases[] = {
      {"text", english, EntryMethod::text, false},
      {"delta-filtered samples", samples, EntryMethod::data, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string archive_path = (dir / "BIG.IXO").string();
    {
      // The inner block ends the builder's life before the archive is opened for reading.
      ArchiveBuilder builder = ArchiveBuilder::create(archive_path);
      const ArchiveEntry entry = builder.add_bytes("BIG.DAT", c.make(SIZE));
      // The name BIG.DAT is the same in both cases, so the method follows from the content. The
      // check makes sure that the text and the delta path are really the ones measured.
      ASSERT_EQ(entry.method, c.method);
      ASSERT_EQ(entry.side_length > 0, c.side_data);
    }
    const ArchiveReader archive = ArchiveReader::open(archive_path);
    const std::string copy_path = (dir / "big.dat").string();
    // Measured in fresh processes, before this one holds the entry's bytes.
    const StreamedRestore streamed = in_child<StreamedRestore>([&] {
      StreamedRestore m;
      // An exception must not leave the child's work, as the copy of the test runner would then
      // carry on in the child. It is turned into a flag that the parent checks.
      try {
        m.restore_to_kb = peak_growth_kb([&] {
          // The sink keeps only the size of the largest block and none of the bytes, so the growth
          // measured belongs to the restore itself.
          m.verdict = archive.restore_to(0, [&m](std::span<const std::uint8_t> block) {
            m.largest_block = std::max(m.largest_block, block.size());
          });
        });
      } catch (const ArchiveError&) {
        m.failed = true;
      }
      return m;
    });
    // A second child starts from the parent's state again, so memory the first restore has claimed
    // cannot hide the growth of this one.
    const StreamedRestore to_file = in_child<StreamedRestore>([&] {
      StreamedRestore m;
      try {
        m.restore_to_file_kb = peak_growth_kb([&] { m.file_verdict = archive.restore_to_file(0, copy_path); });
      } catch (const ArchiveError&) {
        m.failed = true;
      }
      return m;
    });
    ASSERT_FALSE(streamed.failed);
    ASSERT_FALSE(to_file.failed);
    RecordProperty(std::string(c.what) + " restore_to peak B", std::to_string(streamed.restore_to_kb));
    RecordProperty(std::string(c.what) + " restore_to_file peak B", std::to_string(to_file.restore_to_file_kb));
    // The lower bound checks the measurement: if the status fields were missing, both readings
    // would be -1 and their difference 0, which would pass the upper bound.
    EXPECT_GT(streamed.restore_to_kb, 0);
    EXPECT_LT(streamed.restore_to_kb, 16 * 1024);
    EXPECT_GT(to_file.restore_to_file_kb, 0);
    EXPECT_LT(to_file.restore_to_file_kb, 16 * 1024);
    EXPECT_LE(streamed.largest_block, 65536u);

    const Bytes expected = c.make(SIZE);
    const RestoredEntry whole = archive.restore(0);
    EXPECT_TRUE(whole.data == expected);
    EXPECT_TRUE(whole.crc_ok);
    for (const RestoreVerdict& verdict : {streamed.verdict, to_file.file_verdict}) {
      EXPECT_EQ(verdict.size, whole.data.size());
      EXPECT_EQ(verdict.crc32, whole.crc32);
      EXPECT_EQ(verdict.crc_ok, whole.crc_ok);
    }
    EXPECT_TRUE(test::read_file_bytes(copy_path) == expected);
    std::size_t at = 0;
    bool equal = true;
    archive.restore_to(0, [&](std::span<const std::uint8_t> block) {
      // The length is tested before std::equal runs, so a stream that is too long cannot read past
      // the expected bytes. Once false, equal stays false, while at goes on counting for the check
      // of the total.
      equal = equal && at + block.size() <= expected.size() &&
              std::equal(block.begin(), block.end(), expected.begin() + static_cast<std::ptrdiff_t>(at));
      at += block.size();
    });
    EXPECT_TRUE(equal);
    EXPECT_EQ(at, expected.size());
  }
#endif
}

// Sets a 32-bit field of an entry's record in an image.
void set_record_field(ArchiveImage& image, std::size_t entry, std::size_t field_offset, uint32_t value) {
  // Writes the lowest byte first, the order of the record: the value 100 becomes 64 00 00 00 in
  // hexadecimal. No checksum covers the record's own fields, so nothing else needs adjusting.
  for (int k = 0; k < 4; ++k) {
    image.bytes()[image.parts(entry).record + field_offset + static_cast<std::size_t>(k)] =
        static_cast<uint8_t>(value >> (8 * k));
  }
}
// The 12 bytes of the name and the 4 of the stored size come before it.
constexpr std::size_t ORIG_SIZE_FIELD = 16;
// It follows the original size at 16 and the CRC-32 at 20.
constexpr std::size_t TIMESTAMP_FIELD = 24;

// Each entry is restored twice, through a sink and as a whole, and both must agree in bytes, size,
// CRC and verdict. This holds for entries with a false size too: they must end at the same place
// in both forms.
TEST(LibraryApi, StreamedRestoresEqualRestoreForEveryMethodAndStopAtTheOriginalSize) {
  ArchiveImage image;
  image.raw("", "RAW.BIN", random_bytes(70000, 1))
      .data("", "WAVE.DAT", test::wave(90000))
      .plain("", "PLAIN.DAT", samples(80000))
      .text("", "TEXT.TXT", english(150000))
      .transposed("", "PIC.BIN", samples(513216))
      .raw("", "EMPTY.", {});
  // The number of entries added above; everything from this index on claims a false size. Adding a
  // sound entry means raising it.
  constexpr std::size_t SOUND = 6;
  // The compressed entries claiming 100 bytes fewer than their data restores to (a raw
  // entry whose sizes disagree is refused with the table).
  image.data("", "WAVE.DAT", test::wave(90000))
      .plain("", "PLAIN.DAT", samples(80000))
      .text("", "TEXT.TXT", english(150000));
  const uint32_t claimed[] = {90000 - 100, 80000 - 100, 150000 - 100};
  // The claims are 89900, 79900 and 149900 bytes. Only the record changes; the payload still
  // restores to the full length.
  for (std::size_t k = 0; k < std::size(claimed); ++k) set_record_field(image, SOUND + k, ORIG_SIZE_FIELD, claimed[k]);

  const ArchiveReader archive = ArchiveReader::from_memory(image.bytes());
  ASSERT_EQ(archive.entries().size(), SOUND + std::size(claimed));
  for (std::size_t i = 0; i < archive.entries().size(); ++i) {
    SCOPED_TRACE(i);
    Bytes streamed;
    std::size_t largest_block = 0;
    const RestoreVerdict verdict = archive.restore_to(i, [&](std::span<const std::uint8_t> block) {
      streamed.insert(streamed.end(), block.begin(), block.end());
      largest_block = std::max(largest_block, block.size());
    });
    const RestoredEntry whole = archive.restore(i);
    EXPECT_EQ(streamed, whole.data);
    EXPECT_EQ(verdict.size, streamed.size());
    EXPECT_EQ(verdict.crc32, whole.crc32);
    EXPECT_EQ(verdict.crc_ok, whole.crc_ok);
    EXPECT_LE(largest_block, 65536u);
    const bool sound = i < SOUND;
    // An entry that is cut off at its claimed size has lost its last 100 bytes and must not pass,
    // although nothing was thrown.
    EXPECT_EQ(verdict.crc_ok, sound);
    if (!sound) {
      EXPECT_EQ(verdict.size, claimed[i - SOUND]);  // never more than the entry claims
    }
  }
}

// Restores, extraction and adds are wrapped in one form, so a single loop can cancel each and
// check the same rules. What must be left untouched by a cancelled call is prepared beforehand and
// compared at the end.
TEST(LibraryApi, ACancellingProgressCallbackStopsWithinOneBlock) {
  TempDir dir;
  const std::string archive_path = (dir / "C.IXO").string();
  {
    ArchiveBuilder builder = ArchiveBuilder::create(archive_path);
    builder.add_bytes("TEXT.TXT", english(3000000));
    builder.add_bytes("WAVE.RAW", samples(3000000));
    builder.add_bytes("NOISE.BIN", random_bytes(1000000, 3));
    builder.add_bytes("PIC.BIN", samples(513216));
    builder.close();
  }
  const ArchiveReader archive = ArchiveReader::open(archive_path);
  // The noise must be stored raw, or the path that copies without decompressing would go untested.
  ASSERT_EQ(archive.entries()[2].method, EntryMethod::raw);

  // Every input must be long enough to be unfinished by then. The smallest, with 513216 bytes in
  // blocks of at most 65536, takes at least 8 blocks.
  constexpr int CANCEL_AT = 3;  // the callback returns false on its third call
  struct Operation {
    std::string what;
    std::function<void(const RestoreSink&, const ProgressCallback&)> run;
  };
  std::vector<Operation> operations;
  for (std::size_t i = 0; i < archive.entries().size(); ++i) {
    // The index is captured by value because the operations run after this loop has ended.
    operations.push_back({"restore_to " + archive.entries()[i].name,
                          [&archive, i](const RestoreSink& sink, const ProgressCallback& progress) {
                            archive.restore_to(i, sink, progress);
                          }});
  }
  write_file(dir / "text.txt", "the file that was there");
  operations.push_back({"restore_to_file", [&](const RestoreSink&, const ProgressCallback& progress) {
                          archive.restore_to_file(0, (dir / "text.txt").string(), progress);
                        }});
  operations.push_back({"extract_to", [&](const RestoreSink&, const ProgressCallback& progress) {
                          std::filesystem::create_directory(dir / "out");
                          archive.extract_to((dir / "out").string(), progress);
                        }});
  ArchiveBuilder memory_builder;
  // Both builders get one entry before the cancelled adds, so the checks at the end can tell an
  // archive put back to its last state from one that was emptied.
  memory_builder.add_bytes("FIRST.TXT", english(100));
  const Bytes memory_before = memory_builder.bytes();
  const std::string growing_path = (dir / "G.IXO").string();
  ArchiveBuilder file_builder = ArchiveBuilder::create(growing_path);
  file_builder.add_bytes("FIRST.TXT", english(100));
  const auto file_before = std::filesystem::file_size(growing_path);
  for (const bool in_file : {false, true}) {
    for (const char* name : {"TEXT.TXT", "WAVE.RAW"}) {
      operations.push_back({std::string(in_file ? "file" : "memory") + " add of " + name,
                            [&, in_file, name](const RestoreSink&, const ProgressCallback& progress) {
                              // The two names lead to different filters, text and delta, so the
                              // cancel reaches an add on either path.
                              const Bytes data = std::string(name) == "TEXT.TXT" ? english(3000000) : samples(3000000);
                              (in_file ? file_builder : memory_builder)
                                  .add_bytes(name, data, ArchiveBuilder::EARLIEST_DOS_TIME, ATTRIBUTE_ARCHIVE, progress);
                            }});
    }
  }

  for (const Operation& operation : operations) {
    SCOPED_TRACE(operation.what);
    int calls = 0;
    int blocks = 0;
    int blocks_after_cancel = 0;
    std::uint64_t done_at_cancel = 0;
    std::uint64_t total_at_cancel = 0;
    // Returns true for calls 1 and 2 and false for the third, where it also notes how far the work
    // had come. The counter goes on if it is called again, which the check on calls would show.
    const ProgressCallback progress = [&](std::uint64_t done, std::uint64_t total) {
      if (++calls == CANCEL_AT) {
        done_at_cancel = done;
        total_at_cancel = total;
      }
      return calls < CANCEL_AT;
    };
    const RestoreSink sink = [&](std::span<const std::uint8_t>) {
      ++blocks;
      // The count is already at CANCEL_AT once the callback has refused, so any block that arrives
      // after that is counted here.
      if (calls >= CANCEL_AT) ++blocks_after_cancel;
    };
    EXPECT_EQ(error_of([&] { operation.run(sink, progress); }), ErrorCode::cancelled);
    EXPECT_EQ(calls, CANCEL_AT);  // no report after the one that cancelled
    EXPECT_EQ(blocks_after_cancel, 0);
    EXPECT_GT(done_at_cancel, 0u);
    // Progress must lie strictly between nothing and the total; a cancel that came at the very end
    // would not show that the work was stopped.
    EXPECT_LT(done_at_cancel, total_at_cancel);
    // The blank at the end matters: it keeps restore_to_file out, which does not use the sink.
    if (operation.what.starts_with("restore_to ")) {
      // Each block is handed to the sink before it is reported, so three reports mean exactly
      // three blocks.
      EXPECT_EQ(blocks, CANCEL_AT);
    }
    if (operation.what == "restore_to_file") {
      // A cancelled restore leaves the file that was there, and no partial file.
      EXPECT_EQ(read_file(dir / "text.txt"), "the file that was there");
    }
  }
  // The cancelled adds left both archives as they were, and an extraction stopped in its
  // first entry made nothing after it.
  EXPECT_EQ(memory_builder.bytes(), memory_before);
  EXPECT_EQ(memory_builder.entries().size(), 1u);
  EXPECT_EQ(std::filesystem::file_size(growing_path), file_before);
  EXPECT_EQ(ArchiveReader::open(growing_path).entries().size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(dir / "out" / "WAVE.RAW"));
}

TEST(LibraryApi, FindLooksEntriesUpByTheirDosAndHostNames) {
  // An archive the builder would not make: a name twice in one directory.
  ArchiveImage image;
  for (const auto& [path, name] : std::vector<std::pair<std::string, std::string>>{
           {"", "README."}, {"SUB\\", "NOTES.TXT"}, {"\x9A\\", "R\x82SUM\x82.TXT"}, {"SUB\\DEEP\\", "NOTES.TXT"},
           {"", "NOTES.TXT"}, {"SUB\\", "NOTES.TXT"}}) {
    image.raw(path, name, english(10));
  }
  const ArchiveReader archive = ArchiveReader::from_memory(image.bytes());
  // Either separator is accepted, the case of ASCII letters is ignored and the closing dot may be
  // left out. The directory has to be given in full, so DEEP\NOTES.TXT finds nothing, and an
  // existing extension may not be dropped, so NOTES finds nothing either.
  const std::pair<const char*, std::optional<std::size_t>> cases[] = {
      {"README.", 0},
      {"readme", 0},
      {"ReadMe.", 0},
      {"SUB\\NOTES.TXT", 1},  // the first of two
      {"sub/notes.txt", 1},
      {"Sub\\Notes.Txt", 1},
      {"\x9A\\R\x82SUM\x82.TXT", 2},
      {"\x9A/r\x82sum\x82.txt", 2},
      {"Ü/RéSUMé.TXT", 2},
      {"Ü/résumé.txt", 2},
      {"ü/RéSUMé.TXT", std::nullopt},  // only ASCII letters have a case
      {"SUB/DEEP/NOTES.TXT", 3},
      {"NOTES.TXT", 4},
      {"DEEP\\NOTES.TXT", std::nullopt},
      {"NOTES", std::nullopt},
      {"SUB", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [name, index] : cases) EXPECT_EQ(archive.find(name), index) << name;
}

// Each case fails in a call to the host, and the error must carry that call's errno together with
// the path it concerned, both as a field and within the message.
TEST(LibraryApi, ErrorsCarryTheHostsErrnoAndThePath) {
  TempDir dir;
  ArchiveBuilder builder;
  builder.add_bytes("SUB/A.TXT", english(100));
  builder.save((dir / "A.IXO").string());
  const ArchiveReader archive = ArchiveReader::open((dir / "A.IXO").string());
  // A plain file named SUB stands where the entry SUB\A.TXT needs a directory. The error then
  // names SUB below the destination, not the destination that was passed in.
  write_file(dir / "blocked" / "SUB", "a file where the directory goes");
  const std::string missing = (dir / "missing").string();
  struct Case {
    const char* what;
    std::function<void()> action;
    int system_error;
    std::string path;
  };
  const std::vector<Case> cases = {
      {"open of a missing archive", [] { ArchiveReader::open("/nonexistent.ixo"); }, ENOENT, "/nonexistent.ixo"},
      {"open of a directory", [&] { ArchiveReader::open(dir.path().string()); }, EISDIR, dir.path().string()},
      {"restore into a missing directory", [&] { archive.restore_to_file(0, missing + "/a.txt"); }, ENOENT,
       missing + "/a.txt"},
      {"builder in a missing directory", [&] { ArchiveBuilder::create(missing + "/b.ixo"); }, ENOENT,
       missing + "/b.ixo"},
      {"add of a missing file", [&] { ArchiveBuilder().add_file(missing + ".txt"); }, ENOENT, missing + ".txt"},
      {"extraction into a missing directory", [&] { archive.extract_to(missing); }, ENOENT, missing},
      {"extraction where a file stands for a directory", [&] { archive.extract_to((dir / "blocked").string()); },
       EEXIST, (dir / "blocked").string() + "/SUB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      c.action();
      ADD_FAILURE() << "no ArchiveError";
    } catch (const ArchiveError& error) {
      EXPECT_EQ(error.code(), ErrorCode::io_error);
      EXPECT_EQ(error.system_error(), c.system_error);
      EXPECT_EQ(error.path(), c.path);
      EXPECT_NE(std::string(error.what()).find(c.path), std::string::npos) << error.what();
    }
  }
  // Failures that are not the host's carry no errno.
  try {
    ArchiveReader::from_memory(bytes_of("ZIP"));
  } catch (const ArchiveError& error) {
    EXPECT_EQ(error.system_error(), 0);
    EXPECT_EQ(error.path(), "");
  }
}

// The modification time of a file, and the one a DOS time read as local time gives.
time_t modified_time_of(const std::filesystem::path& file) {
  struct stat info;
  return stat(file.string().c_str(), &info) == 0 ? info.st_mtime : -1;
}
time_t local_time_of(uint32_t dos_time) {
  const DateTime fields = to_date_time(dos_time);
  struct tm local = {};
  // struct tm counts years from 1900 and months from 0, while DateTime holds them as people write
  // them: 2001 becomes 101 and February becomes 1.
  local.tm_year = fields.year - 1900;
  local.tm_mon = fields.month - 1;
  local.tm_mday = fields.day;
  local.tm_hour = fields.hour;
  local.tm_min = fields.minute;
  local.tm_sec = fields.second;
  // A DOS time says nothing about summer time; -1 lets mktime decide from the date.
  local.tm_isdst = -1;
  return mktime(&local);
}

// Every entry below `dir` but those below its `excluded` child.
std::map<std::string, std::string> snapshot_without(const std::filesystem::path& dir, const std::string& excluded) {
  std::map<std::string, std::string> files = snapshot(dir);
  std::erase_if(files, [&](const auto& item) {
    // The slash is added so that only the children of the excluded directory go, and not a
    // neighbour whose name merely begins the same way.
    return item.first == excluded || item.first.starts_with(excluded + "/");
  });
  return files;
}

// Safe and unsafe entries alternate in groups, so each skip is followed by an entry that must
// still come out right. The result is checked in three ways: the report for every entry, the
// surroundings of the directory, and the tree that the program makes from the same archive.
TEST(LibraryApi, ExtractToRestoresWhatIxoXRestoresAndRefusesEveryUnsafeEntry) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows: runs the ixo program, which takes the Win32 process runner of the end-to-end tests";
#else
  // Safe entries of every method between entries that could leave the directory.
  ArchiveImage image;
  // The 21 pairs of path and name are added in three groups of 7 by the loops below, which use
  // fixed bounds. A new pair at the end falls into the last group by itself; one placed earlier
  // shifts the groups.
  const std::pair<std::string, std::string> unsafe[] = {
      {"\\ABS\\", "A.TXT"}, {"/ABS/", "B.TXT"},        {"..\\", "C.TXT"},         {"SUB\\..\\..\\", "D.TXT"},
      {"C:\\", "E.TXT"},    {".\\", "F.TXT"},          {"SUB\\\\", "G.TXT"},      {"...\\", "H.TXT"},
      {"D\x01\\", "I.TXT"}, {"$$TEMP~~.DAT\\", "J.TXT"}, {"SUB\\~~temp$$.out.\\", "K.TXT"},
      {"", ".."},           {"", "."},                 {"", "A/B"},               {"", "A\\B"},
      {"", "X:Y"},          {"", "~~TEMP$$.OUT"},      {"", "BAD\x7f"},           {"", ""},
      {std::string(90, 'L') + "\\", "LONG.TXT"},       {"", "ARC.IXO"},  // the archive itself
  };
  // Holds one flag per entry in the archive's order. Every add has to go through add_unsafe or
  // safe, or the flags no longer line up with the results.
  std::vector<bool> expect_unsafe;
  auto add_unsafe = [&](std::size_t k) {
    image.text(unsafe[k].first, unsafe[k].second, english(2000 + k));
    expect_unsafe.push_back(true);
  };
  // The add happens while the argument is evaluated; the function itself only notes the flag. It
  // accepts an image so that a call to add can be written inside it.
  auto safe = [&](ArchiveImage&) { expect_unsafe.push_back(false); };
  image.raw("", "FIRST.TXT", english(300), {}, 0x21);  // read-only
  safe(image);
  for (std::size_t k = 0; k < 7; ++k) add_unsafe(k);
  safe(image.data("SUB\\", "WAVE.DAT", test::wave(20000)));
  safe(image.text("SUB\\DEEP\\", "NOTES.TXT", english(9000)));
  for (std::size_t k = 7; k < 14; ++k) add_unsafe(k);
  safe(image.transposed("", "PIC.BIN", samples(513216)));
  safe(image.plain("SUB\\", "PLAIN.BIN", samples(7000), 0x21));
  safe(image.raw("", "EMPTY.", {}));
  safe(image.text("", "BROKEN.TXT", english(5000)));
  // Taken right after BROKEN.TXT was added, so it stays that entry's index when the last unsafe
  // group follows.
  const std::size_t broken = image.entries() - 1;
  // Flips one bit in the middle of the payload, which leaves the table readable and makes only
  // this entry fail.
  image.bytes()[(image.parts(broken).payload + image.parts(broken).end) / 2] ^= 0x10;
  for (std::size_t k = 14; k < std::size(unsafe); ++k) add_unsafe(k);
  // Gives the first entry a time of its own. It is also a read-only file, so the time must be set
  // on a file that ends up without write permission.
  set_record_field(image, 0, TIMESTAMP_FIELD, to_dos_time({2001, 2, 3, 4, 5, 6}));

  TempDir root;
  const std::filesystem::path out = root / "out";
  std::filesystem::create_directories(out);
  std::filesystem::create_directories(root / "ABS");
  write_file(root / "victim.txt", "outside");
  // The archive lies inside the directory it is extracted to, which gives the entry named ARC.IXO
  // a file that it could overwrite.
  image.save(out / "ARC.IXO");
  // Records everything beside out, including the ABS directory and victim.txt, for the comparison
  // after the extraction.
  const auto outside_before = snapshot_without(root.path(), "out");

  const ArchiveReader archive = ArchiveReader::open((out / "ARC.IXO").string());
  const std::vector<ExtractedEntry> results = archive.extract_to(out.string());
  ASSERT_EQ(results.size(), expect_unsafe.size());
  for (std::size_t i = 0; i < results.size(); ++i) {
    const ArchiveEntry& entry = archive.entries()[i];
    SCOPED_TRACE(entry.dos_name());
    EXPECT_EQ(results[i].name, entry.dos_name());
    EXPECT_EQ(results[i].skipped_unsafe, expect_unsafe[i]);
    // A skipped entry still has its place in the results, with an empty host path and a size of 0,
    // so index i of the results is always entry i of the archive.
    if (expect_unsafe[i]) {
      EXPECT_EQ(results[i].host_path, "");
      EXPECT_EQ(results[i].verdict.size, 0u);
    } else if (i == broken) {
      // A file that failed its check never takes its name.
      EXPECT_FALSE(results[i].verdict.crc_ok);
      EXPECT_EQ(results[i].host_path, "");
      EXPECT_FALSE(std::filesystem::exists(out / entry.host_name()));
    } else {
      EXPECT_EQ(results[i].host_path, (out / entry.host_name()).string());
      EXPECT_TRUE(results[i].verdict.crc_ok);
      EXPECT_EQ(results[i].verdict.size, static_cast<uint64_t>(entry.original_size));
      EXPECT_EQ(modified_time_of(results[i].host_path), local_time_of(entry.dos_time));
    }
  }
  EXPECT_EQ(snapshot_without(root.path(), "out"), outside_before);
  EXPECT_EQ(modified_time_of(out / "FIRST.TXT"), local_time_of(to_dos_time({2001, 2, 3, 4, 5, 6})));

  // The same tree, permissions and times as `ixo x` makes, but for the file that failed
  // its check, which the program leaves as it wrote it (as on DOS).
  TempDir by_ixo;
  image.save(by_ixo / "ARC.IXO");
  run_ixo(by_ixo.path(), {"x", "arc"});
  std::filesystem::remove(by_ixo / "BROKEN.TXT");
  const auto tree = snapshot(out);
  // Both trees hold the archive itself as ARC.IXO, so it does not make them differ. A snapshot's
  // value is ro: or rw: followed by the content, so permissions are compared along with the bytes.
  EXPECT_EQ(tree, snapshot(by_ixo.path()));
  EXPECT_EQ(tree.at("FIRST.TXT").substr(0, 3), "ro:");
  EXPECT_EQ(tree.at("SUB/PLAIN.BIN").substr(0, 3), "ro:");
  EXPECT_EQ(tree.at("SUB/DEEP/NOTES.TXT"), "rw:" + text_of(english(9000)));
  EXPECT_EQ(tree.count("EMPTY"), 1u);
  for (const char* file : {"FIRST.TXT", "SUB/WAVE.DAT", "PIC.BIN", "EMPTY"}) {
    EXPECT_EQ(modified_time_of(out / file), modified_time_of(by_ixo / file)) << file;
  }
#endif
}

// Entries that restore to another size than their record claims fail every verdict, also
// where the CRC-32 of what they give matches; an empty compressed entry with data restores
// to nothing and passes. The entries after either restore whole.
TEST(LibraryApi, EntriesRestoringToAnotherSizeThanTheyClaimFailTheirVerdict) {
  const std::vector<test::SoundEntry> sound = test::sound_entries();
  for (const test::MisclaimedEntry& entry : test::misclaimed_entries()) {
    SCOPED_TRACE(entry.label);
    ArchiveImage image = test::archive_around(entry);
    // Negative sizes and raw entries whose sizes disagree are refused with the table.
    if (entry.record.orig_size < 0 ||
        (entry.record.method == METHOD_RAW && entry.record.comp_size != entry.record.orig_size)) {
      // For these the refusal on opening is the whole expectation, as no entry can be restored
      // from an archive that does not open.
      EXPECT_EQ(error_of([&] { ArchiveReader::from_memory(image.bytes()); }), ErrorCode::damaged_archive);
      continue;
    }
    TempDir dir;
    image.save(dir / "ARC.IXO");
    const ArchiveReader archive = ArchiveReader::open((dir / "ARC.IXO").string());
    ASSERT_EQ(archive.entries().size(), image.entries());
    constexpr std::size_t MISCLAIMED = 1;  // the entry between the first sound one and the rest
    // An empty sink is accepted: the entry is restored for its verdict alone.
    const RestoreVerdict verdict = archive.restore_to(MISCLAIMED, {});
    EXPECT_EQ(verdict.crc_ok, entry.passes);
    // Here the record's CRC-32 was made from the bytes that really restore, so it must match what
    // was computed. The entry then fails for its length and not for its checksum.
    if (entry.crc_of_what_restores && static_cast<int64_t>(verdict.size) < entry.record.orig_size) {
      EXPECT_EQ(verdict.crc32, entry.record.crc32) << "only the length may fail it";
    }
    EXPECT_EQ(archive.restore(MISCLAIMED).crc_ok, entry.passes);

    const std::filesystem::path out = dir / "out";
    std::filesystem::create_directories(out);
    const std::vector<ExtractedEntry> results = archive.extract_to(out.string());
    ASSERT_EQ(results.size(), image.entries());
    EXPECT_EQ(results[MISCLAIMED].verdict.crc_ok, entry.passes);
    for (const test::SoundEntry& file : sound) {
      // The sound files are looked up by name, because the false entry between them shifts their
      // positions.
      const std::optional<std::size_t> index = archive.find(file.name);
      ASSERT_TRUE(index.has_value()) << file.name;
      EXPECT_TRUE(results[*index].verdict.crc_ok) << file.name;
      EXPECT_TRUE(bytes_of(read_file(out / file.name)) == file.content) << file.name;
    }
  }
}

// The link is already in place when the extraction starts, once as a directory on the entry's path
// and once at the file's own name. Each archive has a harmless entry first, to show how far the
// extraction went.
TEST(LibraryApi, ExtractToNeverFollowsALinkOutOfItsDirectory) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows: needs symbolic links, which Wine does not make (CreateSymbolicLinkW does nothing); Windows never follows a reparse point";
#else
  ArchiveImage image;
  image.raw("", "FIRST.TXT", english(300)).text("LINKED\\", "NOTES.TXT", english(3000));
  ArchiveImage file_image;
  file_image.raw("", "FIRST.TXT", english(300)).text("", "LINKED.TXT", english(3000));
  struct Case {
    const char* what;
    ArchiveImage* archive;
    const char* link;  // the link in the extraction directory, to the directory outside
  };
  const Case cases[] = {{"a directory of the path", &image, "LINKED"}, {"the file itself", &file_image, "LINKED.TXT"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir root;
    const std::filesystem::path out = root / "out";
    std::filesystem::create_directories(out);
    std::filesystem::create_directories(root / "outside");
    std::filesystem::create_symlink(root / "outside", out / c.link);
    c.archive->save(root / "ARC.IXO");
    const auto outside_before = snapshot(root / "outside");
    const ArchiveReader archive = ArchiveReader::open((root / "ARC.IXO").string());
    // A link ends the extraction with an error, whereas an unsafe name is skipped and reported.
    // The names in these archives are fine; it is the state of the directory that is not.
    EXPECT_EQ(error_of([&] { archive.extract_to(out.string()); }), ErrorCode::io_error);
    EXPECT_EQ(snapshot(root / "outside"), outside_before);
    EXPECT_TRUE(std::filesystem::is_symlink(out / c.link));
    EXPECT_EQ(read_file(out / "FIRST.TXT"), text_of(english(300)));  // the entry before it was extracted
  }
#endif
}

// The file is reopened with a separate reader after each add, while the builder still has it open,
// so every intermediate state must be a complete archive. At the end the file has to equal both
// the program's archive and the one built in memory.
TEST(LibraryApi, AFileBuilderWritesWhatIxoAndTheInMemoryBuilderWriteAndIsValidAfterEveryAdd) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows: runs the ixo program, which takes the Win32 process runner of the end-to-end tests";
#else
  TempDir dir;
  write_fixture(dir);
  ASSERT_EQ(run_ixo(dir.path(), {"a", "/r", "ARC"}).status, 0);
  const std::string made_by_ixo = read_file(dir / "ARC.IXO");
  std::filesystem::remove(dir / "ARC.IXO");

  TempDir out;
  const std::string path = (out / "LIB.IXO").string();
  ArchiveBuilder builder = ArchiveBuilder::create(path);
  EXPECT_EQ(ArchiveReader::open(path).entries().size(), 0u);  // the header alone
  std::size_t added = 0;
  add_fixture(builder, dir, [&] {
    ++added;
    const auto size = std::filesystem::file_size(path);
    const ArchiveReader so_far = ArchiveReader::open(path);
    ASSERT_EQ(so_far.entries().size(), added);
    EXPECT_TRUE(so_far.restore(added - 1).crc_ok);
    // Failed adds leave the file as it was.
    EXPECT_EQ(error_of([&] { builder.add_bytes("../X.TXT", english(10)); }), ErrorCode::invalid_argument);
    EXPECT_EQ(error_of([&] { builder.add_file((dir / "none").string()); }), ErrorCode::io_error);
    // The size was taken before the two failed adds; the first is refused for its name and the
    // second for a missing source file.
    EXPECT_EQ(std::filesystem::file_size(path), size);
  });
  // A file builder keeps no image in memory, so bytes() is empty, and save, which would need one,
  // is refused. The table of entries is still kept.
  EXPECT_TRUE(builder.bytes().empty());
  EXPECT_EQ(builder.entries().size(), 8u);
  EXPECT_EQ(error_of([&] { builder.save((out / "COPY.IXO").string()); }), ErrorCode::invalid_argument);
  builder.close();
  // After close the builder takes no more entries, and save stays refused rather than becoming
  // possible.
  EXPECT_EQ(error_of([&] { builder.add_bytes("LATE.TXT", english(10)); }), ErrorCode::invalid_argument);
  EXPECT_EQ(error_of([&] { builder.save((out / "COPY.IXO").string()); }), ErrorCode::invalid_argument);
  EXPECT_FALSE(std::filesystem::exists(out / "COPY.IXO"));
  EXPECT_EQ(read_file(path), made_by_ixo);
  EXPECT_EQ(read_file(path), text_of(build_fixture(dir).bytes()));
#endif
}

// What a file builder did under a file size limit, in a child process.
struct LimitedBuild {
  std::size_t added = 0;     // entries added before the failing one
  int system_error = 0;      // errno of the failed add
  bool io_error = false;     // the failure was an io_error
};

TEST(LibraryApi, AFileBuilderCutsAFailedWriteBackToItsCompleteEntries) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows: needs a file-size limit (setrlimit), which Windows does not have";
#else
  TempDir dir;
  const std::string path = (dir / "L.IXO").string();
  constexpr rlim_t LIMIT = 100000;
  // The limit applies to the whole process and cannot be raised again once the hard limit is
  // lowered, so it is set in a child only.
  const LimitedBuild build = in_child<LimitedBuild>([&] {
    LimitedBuild result;
    // By default SIGXFSZ ends the process at the limit; when it is ignored, the write fails with
    // EFBIG, which the library can report.
    signal(SIGXFSZ, SIG_IGN);
    const struct rlimit limit = {LIMIT, LIMIT};
    setrlimit(RLIMIT_FSIZE, &limit);
    try {
      ArchiveBuilder builder = ArchiveBuilder::create(path);
      for (uint32_t k = 0; k < 10; ++k) {
        // Noise does not shrink, so each entry takes a little over 30000 bytes: three fit below
        // 100000 and the fourth crosses the limit in the middle of its write.
        builder.add_bytes("F" + std::to_string(k) + ".BIN", random_bytes(30000, k));
        ++result.added;
      }
    } catch (const ArchiveError& error) {
      result.io_error = error.code() == ErrorCode::io_error;
      result.system_error = error.system_error();
    }
    return result;
  });
  EXPECT_TRUE(build.io_error);
  EXPECT_EQ(build.system_error, EFBIG);
  EXPECT_EQ(build.added, 3u);
  const ArchiveReader archive = ArchiveReader::open(path);
  ASSERT_EQ(archive.entries().size(), build.added);
  const ArchiveEntry& last = archive.entries().back();
  // The names have no path, so an entry is the length byte, the 33-byte record, the side data and
  // the payload. The file has to end exactly there, with nothing left of the fourth entry.
  const uint64_t last_end = last.offset + 1 + 33 + last.side_length + static_cast<uint64_t>(last.stored_size);
  EXPECT_EQ(std::filesystem::file_size(path), last_end);
  for (std::size_t i = 0; i < archive.entries().size(); ++i) EXPECT_TRUE(archive.restore(i).crc_ok);
#endif
}

// One way the library writes a new host file, and the bytes that file then holds.
struct LibraryWrite {
  std::string what;
  std::function<void(const std::string& path)> write;
  std::string expected;
};

// A builder's file, a saved image and a restored entry, each of `data` as A.TXT; the
// archive restored from is `archive_path`.
std::vector<LibraryWrite> library_writes(const std::string& archive_path, const Bytes& data) {
  ArchiveBuilder image;
  image.add_bytes("A.TXT", data);
  image.save(archive_path);
  // The bytes are copied before the builder is moved into the shared pointer below; afterwards
  // image no longer holds them.
  const std::string archive_bytes = text_of(image.bytes());
  // Shared pointers keep the reader and the builder alive after this function returns and let the
  // copies of the stored functions use the same object.
  auto archive = std::make_shared<ArchiveReader>(ArchiveReader::open(archive_path));
  auto saved = std::make_shared<ArchiveBuilder>(std::move(image));
  return {
      {"create",
       [data](const std::string& path) {
         ArchiveBuilder builder = ArchiveBuilder::create(path);
         builder.add_bytes("A.TXT", data);
         // Closed explicitly, so that an error on finishing the file reaches the test as an
         // exception.
         builder.close();
       },
       archive_bytes},
      {"save", [saved](const std::string& path) { saved->save(path); }, archive_bytes},
      {"restore_to_file", [archive](const std::string& path) { archive->restore_to_file(0, path); }, text_of(data)},
  };
}

// The temporary files the library left in `dir`.
std::vector<std::string> temporaries_in(const std::filesystem::path& dir) {
  std::vector<std::string> left;
  for (const auto& item : std::filesystem::directory_iterator(dir)) {
    const std::string name = item.path().filename().string();
    // The prefix is the one the library gives its temporary files. If that changes, this has to
    // follow, or the tests will no longer see what is left behind.
    if (name.starts_with(".ixo-")) left.push_back(name);
  }
  return left;
}

TEST(LibraryApi, ItsFilesAreNewNeverWrittenThroughALinkNorIntoAnExistingFile) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows: needs symbolic links, which Wine does not make (CreateSymbolicLinkW does nothing); Windows never follows a reparse point";
#else
  // Each way of writing meets each thing that may stand at the destination. What lies outside must
  // never change; inside, either a new file replaces the old one or nothing changes at all.
  TempDir archive_dir;
  const Bytes data = english(5000);
  const std::vector<LibraryWrite> writes = library_writes((archive_dir / "A.IXO").string(), data);
  struct Case {
    const char* what;
    std::function<void(const TempDir& root)> place;  // puts what stands at work/DEST
    bool refused;                                     // io_error EACCES, nothing written
    const char* destination;                          // below root
  };
  // The rule behind the rows: a missing name or a plain writable file is replaced, also when it is
  // a hard link, while a symbolic link, a directory or a read-only file is refused with EACCES.
  const std::vector<Case> cases = {
      {"nothing", [](const TempDir&) {}, false, "work/DEST"},
      {"a file", [](const TempDir& root) { write_file(root / "work/DEST", "old"); }, false, "work/DEST"},
      {"a hard link to an outside file",
       [](const TempDir& root) { std::filesystem::create_hard_link(root / "outside/victim", root / "work/DEST"); },
       false, "work/DEST"},
      {"a symbolic link to an outside file",
       [](const TempDir& root) { std::filesystem::create_symlink(root / "outside/victim", root / "work/DEST"); }, true,
       "work/DEST"},
      {"a symbolic link to a missing outside file",
       [](const TempDir& root) { std::filesystem::create_symlink(root / "outside/new", root / "work/DEST"); }, true,
       "work/DEST"},
      {"a directory", [](const TempDir& root) { std::filesystem::create_directory(root / "work/DEST"); }, true,
       "work/DEST"},
      {"a read-only file",
       [](const TempDir& root) {
         write_file(root / "work/DEST", "old");
         // The host would allow a rename over this file, as that needs write permission on the
         // directory only, so the refusal has to come from the library looking at the file first.
         std::filesystem::permissions(root / "work/DEST", std::filesystem::perms::owner_read);
       },
       true, "work/DEST"},
      // The directories of the path are the caller's: a link among them is followed.
      {"a linked directory on the path",
       [](const TempDir& root) { std::filesystem::create_directory_symlink(root / "work", root / "linked"); }, false,
       "linked/DEST"},
  };
  for (const LibraryWrite& write : writes) {
    for (const Case& c : cases) {
      SCOPED_TRACE(write.what + " over " + c.what);
      TempDir root;
      write_file(root / "outside/victim", "outside bytes");
      std::filesystem::create_directory(root / "work");
      c.place(root);
      // Both snapshots are taken after the case has been set up, so they include the link or file
      // it placed.
      const auto outside_before = snapshot(root / "outside");
      const auto work_before = snapshot(root / "work");
      const std::string destination = (root / c.destination).string();
      if (c.refused) {
        try {
          write.write(destination);
          ADD_FAILURE() << "no ArchiveError";
        } catch (const ArchiveError& error) {
          EXPECT_EQ(error.code(), ErrorCode::io_error);
          EXPECT_EQ(error.system_error(), EACCES);
          EXPECT_EQ(error.path(), destination);
        }
        EXPECT_EQ(snapshot(root / "work"), work_before);
      } else {
        write.write(destination);
        EXPECT_EQ(read_file(root / "work/DEST"), write.expected);
        EXPECT_FALSE(std::filesystem::is_symlink(root / "work/DEST"));
        // A count of 1 shows that the name now stands for a new file. Writing into the old one
        // would have kept the second link and changed outside/victim with it.
        EXPECT_EQ(std::filesystem::hard_link_count(root / "work/DEST"), 1u);
      }
      EXPECT_EQ(snapshot(root / "outside"), outside_before);
      EXPECT_EQ(temporaries_in(root / "work"), std::vector<std::string>{});
    }
  }
#endif
}

// How a write that was meant to fail ended, in a child process.
struct FailedWrite {
  bool threw = false;       // an ArchiveError
  ErrorCode code = ErrorCode::io_error;
  int system_error = 0;     // its errno
  bool verdict_ok = false;  // the verdict, when it returned
};

FailedWrite failed_write(const std::function<RestoreVerdict()>& write) {
  FailedWrite result;
  try {
    // When nothing is thrown, code and system_error keep their defaults, which is why the row for
    // the failed CRC below expects io_error and 0 although no error occurred.
    result.verdict_ok = write().crc_ok;
  } catch (const ArchiveError& error) {
    result.threw = true;
    result.code = error.code();
    result.system_error = error.system_error();
  }
  return result;
}

TEST(LibraryApi, AFailedRestoreOrSaveLeavesNoPartialFileAndKeepsTheFileThatWasThere) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows: needs a file-size limit (setrlimit), which Windows does not have";
#else
  TempDir dir;
  ArchiveImage image;
  image.text("", "A.TXT", english(300000));
  const std::size_t payload = image.parts(0).payload;
  const std::size_t end = image.parts(0).end;
  image.save(dir / "A.IXO");
  const ArchiveReader archive = ArchiveReader::open((dir / "A.IXO").string());
  // A copy is damaged, so the reader opened from the saved file keeps working on sound data.
  ArchiveImage flipped = image;
  flipped.bytes()[(payload + end) / 2] ^= 0x10;
  const ArchiveReader damaged = ArchiveReader::from_memory(flipped.bytes());
  // An archive cut after its table was read.
  image.save(dir / "CUT.IXO");
  const ArchiveReader cut = ArchiveReader::open((dir / "CUT.IXO").string());
  // The reader has already accepted the table, so the missing 10 bytes are noticed only when the
  // payload is read.
  std::filesystem::resize_file(dir / "CUT.IXO", end - 10);
  ArchiveBuilder builder;
  builder.add_bytes("N.BIN", random_bytes(300000, 9));

  const std::string destination = (dir / "out" / "a.txt").string();
  // In a child process, with writes beyond 100000 bytes failing (EFBIG).
  auto limited = [](const std::function<RestoreVerdict()>& write) {
    return in_child<FailedWrite>([&] {
      signal(SIGXFSZ, SIG_IGN);
      const struct rlimit limit = {100000, 100000};
      setrlimit(RLIMIT_FSIZE, &limit);
      return failed_write(write);
    });
  };
  struct Case {
    const char* what;
    std::function<FailedWrite()> run;
    FailedWrite expected;
  };
  // A failed CRC comes back as a verdict, the others as exceptions. Only the two writes that reach
  // the limit carry an errno; the payload that ends early is an io_error with 0, since the host
  // reported no failure.
  const std::vector<Case> cases = {
      {"an entry failing its CRC check",
       [&] { return failed_write([&] { return damaged.restore_to_file(0, destination); }); },
       {false, ErrorCode::io_error, 0, false}},
      {"an entry whose payload was cut off the file after the table was read",
       [&] { return failed_write([&] { return cut.restore_to_file(0, destination); }); },
       {true, ErrorCode::io_error, 0, false}},
      {"a cancelled restore",
       [&] {
         return failed_write([&] {
           int calls = 0;
           // Cancels on the third report, when part of the entry has already been restored.
           return archive.restore_to_file(0, destination, [&](std::uint64_t, std::uint64_t) { return ++calls < 3; });
         });
       },
       {true, ErrorCode::cancelled, 0, false}},
      {"a restore whose write fails", [&] { return limited([&] { return archive.restore_to_file(0, destination); }); },
       {true, ErrorCode::io_error, EFBIG, false}},
      {"a save whose write fails", [&] {
         return limited([&] {
           builder.save(destination);
           // save has no verdict; the default one only satisfies the common signature and is not
           // reached when the write fails.
           return RestoreVerdict{};
         });
       },
       {true, ErrorCode::io_error, EFBIG, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dir / "out");
    write_file(destination, "the file that was there");
    const FailedWrite result = c.run();
    EXPECT_EQ(result.threw, c.expected.threw);
    EXPECT_EQ(result.code, c.expected.code);
    EXPECT_EQ(result.system_error, c.expected.system_error);
    EXPECT_EQ(result.verdict_ok, c.expected.verdict_ok);
    // The whole directory is compared, so a temporary file left beside the destination fails this
    // as much as a changed a.txt.
    EXPECT_EQ(snapshot(dir / "out"), (std::map<std::string, std::string>{{"a.txt", "rw:the file that was there"}}));
  }
#endif
}

// What a run of library writes against an attacker did, in a child process.
struct RacedWrites {
  int written = 0;     // writes that succeeded
  int refused = 0;     // writes that failed with io_error
  int unexpected = 0;  // failures of any other kind
};

TEST(LibraryApi, ANameSwappedBetweenAFileAndALinkWhileTheLibraryWritesNeverLeadsOutside) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows: the attacker is a forked process making symbolic links; Windows has no fork and Wine makes no links";
#else
  TempDir archive_dir;
  const Bytes data = english(5000);
  const std::vector<LibraryWrite> writes = library_writes((archive_dir / "A.IXO").string(), data);
  // The timing differs from round to round, so the number of rounds gives the two processes many
  // different ways to interleave.
  constexpr int ROUNDS = 300;
  // On one CPU the processes interrupt each other between steps; on several they truly run at the
  // same time. The affinity is set before the fork, so the second process inherits it.
  for (const bool one_cpu : {true, false}) {
    for (const LibraryWrite& write : writes) {
      SCOPED_TRACE(write.what + (one_cpu ? " on one CPU" : " on every CPU"));
      TempDir root;
      write_file(root / "outside/victim", "outside bytes");
      std::filesystem::create_directory(root / "work");
      const auto outside_before = snapshot(root / "outside");
      const std::string destination = (root / "work/DEST").string();
      const RacedWrites raced = in_child<RacedWrites>([&] {
        if (one_cpu) {
          cpu_set_t cpus;
          CPU_ZERO(&cpus);
          CPU_SET(0, &cpus);
          sched_setaffinity(0, sizeof cpus, &cpus);
        }
        const std::string victim = (root / "outside/victim").string();
        const std::string link = (root / "work/link").string();
        const std::string file = (root / "work/file").string();
        // The attacker puts a link to the outside file and a regular file at the name in
        // turn, each by an atomic rename.
        const pid_t attacker = fork();
        if (attacker == 0) {
          for (;;) {
            // The link is made under a name of its own and then renamed, so the destination
            // changes from one state to the next without ever being missing.
            if (symlink(victim.c_str(), link.c_str()) == 0) rename(link.c_str(), destination.c_str());
            const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) {
              close(fd);
              rename(file.c_str(), destination.c_str());
            }
          }
        }
        // How many writes succeed depends on timing, so the test fixes only the sum: each round
        // must end either written or refused with io_error.
        RacedWrites result;
        for (int round = 0; round < ROUNDS; ++round) {
          try {
            write.write(destination);
            ++result.written;
          } catch (const ArchiveError& error) {
            if (error.code() == ErrorCode::io_error) {
              ++result.refused;
            } else {
              ++result.unexpected;
            }
          }
        }
        // The other process loops without end and has to be killed. Waiting for it makes sure that
        // no further rename happens while the parent takes its snapshots.
        kill(attacker, SIGKILL);
        waitpid(attacker, nullptr, 0);
        return result;
      });
      EXPECT_EQ(raced.unexpected, 0);
      EXPECT_EQ(raced.written + raced.refused, ROUNDS);
      EXPECT_EQ(snapshot(root / "outside"), outside_before);
      EXPECT_EQ(temporaries_in(root / "work"), std::vector<std::string>{});
    }
  }
#endif
}


// An extraction that stops, whether cancelled, failing a write or killed, never leaves a
// partial file at an entry's name nor loses the file that was there; what was finished is
// reported with the stop.
TEST(LibraryApi, AnExtractionThatStopsLeavesNoHalfFileAndReportsWhatItFinished) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows: stops by a file-size limit and by killing a forked child; Windows has neither setrlimit nor fork";
#else
  ArchiveImage image;
  // The three sizes differ, so a file's length alone tells which entry it came from and whether it
  // is whole.
  image.text("", "A.TXT", english(300000)).text("", "B.TXT", english(310000)).text("", "C.TXT", english(320000));
  TempDir dir;
  image.save(dir / "ARC.IXO");
  const std::filesystem::path out = dir / "out";
  // Puts an old file at each entry's name, so that a lost file and a half-written one can both be
  // told from an untouched one.
  const auto fresh_destinations = [&] {
    std::filesystem::remove_all(out);
    std::filesystem::create_directories(out);
    for (const char* name : {"A.TXT", "B.TXT", "C.TXT"}) write_file(out / name, std::string("old ") + name);
  };
  // The first finished entries must be whole and the rest must still hold their old text. For
  // finished = 1, A.TXT has 300000 bytes while B.TXT and C.TXT read as before.
  const auto expect_old_or_whole = [&](const std::string& label, std::size_t finished) {
    const char* names[] = {"A.TXT", "B.TXT", "C.TXT"};
    for (std::size_t i = 0; i < 3; ++i) {
      const std::string now = read_file(out / names[i]);
      if (i < finished) {
        EXPECT_EQ(now.size(), static_cast<std::size_t>(300000 + 10000 * i)) << label << " " << names[i];
      } else {
        EXPECT_EQ(now, std::string("old ") + names[i]) << label << " " << names[i];
      }
    }
  };
  const ArchiveReader archive = ArchiveReader::open((dir / "ARC.IXO").string());
  // Progress counts the bytes of the whole extraction, so the second entry begins once the 300000
  // of A.TXT are done.
  const uint64_t second_entry_started = 300000;

  // Cancelled within the second entry.
  fresh_destinations();
  try {
    // The first report at 370000 or more cancels, well inside B.TXT, which runs to 610000.
    archive.extract_to(out.string(), [&](std::uint64_t done, std::uint64_t) { return done < second_entry_started + 70000; });
    ADD_FAILURE() << "the cancelled extraction ended";
  } catch (const ExtractError& stop) {
    EXPECT_EQ(stop.code(), ErrorCode::cancelled);
    ASSERT_EQ(stop.done().size(), 1u);
    EXPECT_EQ(stop.done()[0].host_path, (out / "A.TXT").string());
    EXPECT_TRUE(stop.done()[0].verdict.crc_ok);
    EXPECT_EQ(stop.stopped_entry(), 1u);
  }
  expect_old_or_whole("cancelled", 1);
  // Exactly the three named files remain; a temporary file would make it four.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out), std::filesystem::directory_iterator()), 3);

  // A write beyond a file-size limit, in a child process.
  fresh_destinations();
  struct Stop {
    bool thrown;
    ErrorCode code;
    std::size_t done;
    std::size_t stopped;
  };
  const Stop limited = in_child<Stop>([&] {
    signal(SIGXFSZ, SIG_IGN);
    // The limit lies between the sizes of the first two entries: A.TXT with 300000 bytes fits,
    // B.TXT with 310000 does not.
    const struct rlimit limit = {305000, 305000};
    setrlimit(RLIMIT_FSIZE, &limit);
    try {
      archive.extract_to(out.string());
    } catch (const ExtractError& stop) {
      // Only plain values go into the result, because it travels through a pipe; the list of
      // finished entries is reduced to its length.
      return Stop{true, stop.code(), stop.done().size(), stop.stopped_entry()};
    }
    return Stop{false, ErrorCode::io_error, 0, 0};
  });
  EXPECT_TRUE(limited.thrown);
  EXPECT_EQ(limited.code, ErrorCode::io_error);
  EXPECT_EQ(limited.done, 1u);
  EXPECT_EQ(limited.stopped, 1u);
  expect_old_or_whole("file-size limit", 1);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out), std::filesystem::directory_iterator()), 3);

  // Killed within the second entry: only its temporary file may stay behind.
  fresh_destinations();
  // The child uses this pipe to say that it has reached the second entry, so the parent does not
  // have to guess with a delay.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  if (child == 0) {
    close(ready[0]);
    archive.extract_to(out.string(), [&](std::uint64_t done, std::uint64_t) {
      if (done >= second_entry_started + 70000) {
        [[maybe_unused]] const ssize_t said = write(ready[1], "k", 1);
        // The child stops inside the callback and stays there until it is killed, so the kill
        // always meets a half-restored B.TXT.
        pause();
      }
      return true;
    });
    _exit(0);
  }
  // With the parent's writing end closed, the read below returns 0 if the child ends without
  // reaching that point, and the assertion fails instead of hanging.
  close(ready[1]);
  char said = 0;
  ASSERT_EQ(read(ready[0], &said, 1), 1);
  close(ready[0]);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  // The number of files is not checked here, since a killed process cannot remove its temporary
  // file.
  expect_old_or_whole("killed", 1);
#endif
}


// add_tree makes, byte for byte, the archive `ixo a` (`ixo a /r`) makes in the directory;
// the builder's own archive inside the tree is left out.
TEST(LibraryApi, AddTreeMakesTheArchiveIxoAMakesThere) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows: runs the ixo program, which takes the Win32 process runner of the end-to-end tests";
#else
  TempDir dir;
  // The files lie in a directory of their own below dir, so the program's archive can be written
  // next to the tree and is not collected with it.
  const std::filesystem::path tree = dir / "tree";
  write_file(tree / "Read me.txt", english(5000));
  write_file(tree / "a.dat", test::wave(30000));
  write_file(tree / "b.bin", random_bytes(3000, 7));
  write_file(tree / "café.txt", english(700));
  write_file(tree / "empty", "");
  write_file(tree / "sub" / "Notes.txt", english(9000));
  write_file(tree / "sub" / "deep" / "x.bin", samples(20000));
  for (const bool recurse : {false, true}) {
    SCOPED_TRACE(recurse ? "/r" : "flat");
    // Each pass has to create the archive anew; on the first there is nothing to remove, which is
    // no error.
    std::filesystem::remove(dir / "BY_IXO.IXO");
    const auto made = run_ixo(tree, recurse ? std::vector<std::string>{"a", "/r", "../by_ixo.ixo"}
                                            : std::vector<std::string>{"a", "../by_ixo.ixo"});
    ASSERT_EQ(made.status, 0) << made.output;
    ArchiveBuilder builder;
    const std::vector<ArchiveEntry> added = builder.add_tree(tree.string(), recurse);
    // Five files lie at the top and two below sub, so the flat pass must leave exactly those two
    // out.
    EXPECT_EQ(added.size(), recurse ? 7u : 5u);
    EXPECT_TRUE(builder.bytes() == bytes_of(read_file(dir / "BY_IXO.IXO")));
  }
  // The builder's file already exists inside the tree when add_tree looks through it, so it would
  // be found like any other file. Its DOS name would be SELF.IXO.
  ArchiveBuilder inside = ArchiveBuilder::create((tree / "self.ixo").string());
  for (const ArchiveEntry& entry : inside.add_tree(tree.string(), false)) EXPECT_NE(entry.name, "SELF.IXO");
  inside.close();
#endif
}

}  // namespace
}  // namespace ixo
