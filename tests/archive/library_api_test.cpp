// The public library: archives it builds list and restore byte-exact and equal what ixo writes; bad input gives errors.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <thread>
#include <tuple>

#include "common/cli_runner.h"
#include "common/golden.h"
#include "common/test_inputs.h"
#include "ixo/archive.h"

namespace ixo {
namespace {

using test::read_file;
using test::run_ixo;
using test::TempDir;
using test::write_file;

using Bytes = std::vector<uint8_t>;

Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }
std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

Bytes random_bytes(std::size_t n, uint32_t seed) {
  std::mt19937 generator(seed);
  Bytes bytes(n);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(generator());
  return bytes;
}

Bytes english(std::size_t n) { return test::repeated_line<Bytes>(n, test::FOX_LINE); }

// 8-bit samples of a slow wave: data that the delta filter improves (non-zero distances).
Bytes samples(std::size_t n) {
  Bytes bytes(n);
  for (std::size_t i = 0; i < n; ++i) {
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

std::vector<Restored> restore_all(const ArchiveReader& archive) {
  std::vector<Restored> all;
  for (std::size_t i = 0; i < archive.entries().size(); ++i) {
    RestoredEntry entry = archive.restore(i);
    all.push_back({archive.entries()[i].full_name(), std::move(entry.data), entry.crc_ok});
  }
  return all;
}

ErrorCode error_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const ArchiveError& error) {
    return error.code();
  }
  ADD_FAILURE() << "no ArchiveError";
  return ErrorCode::io_error;
}

TEST(LibraryApi, BuiltArchivesListAndRestoreByteExactWithAddsMethods) {
  struct Case {
    const char* name;   // as given to add_bytes
    Bytes data;
    const char* stored;  // full name in the archive
    EntryMethod method;
    bool side_data;      // side_length above 0
  };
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
  for (const Case& c : cases) builder.add_bytes(c.name, c.data, to_dos_time({2024, 5, 17, 13, 45, 30}), 0x21);

  const ArchiveReader archive = ArchiveReader::from_memory(builder.bytes());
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
  EXPECT_EQ(builder.entries()[1].offset, archive.entries()[1].offset);
  EXPECT_LT(archive.entries()[0].stored_size, 30000 / 4);
  // The wave's blocks got distances, so the side data is not all zero.
  const std::size_t wave_side = archive.entries()[1].offset + 1 + 4 + 33;
  EXPECT_TRUE(std::any_of(builder.bytes().begin() + static_cast<std::ptrdiff_t>(wave_side),
                          builder.bytes().begin() + static_cast<std::ptrdiff_t>(wave_side + archive.entries()[1].side_length),
                          [](uint8_t distance) { return distance != 0; }));
}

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
  write_file(dir / "sub" / "pic", text_of(samples(513216)));
  write_file(dir / "sub" / "data.tar.gz", text_of(random_bytes(300, 9)));
  chmod((dir / "readme.txt").c_str(), 0444);
}

// The fixture's files in the order `ixo a /r` collects them: each directory's files sorted
// by DOS name, then its subdirectories.
ArchiveBuilder build_fixture(const TempDir& dir, BuildOptions options = {}) {
  ArchiveBuilder builder(options);
  const std::string root = dir.path().string() + "/";
  for (const char* name : {"empty", "Meeting notes.txt", "noise.bin", "readme.txt", "wave.raw", "world95.txt"}) {
    builder.add_file(root + name);
  }
  builder.add_file(root + "sub/data.tar.gz", "sub");
  builder.add_file(root + "sub/pic", "SUB\\");
  return builder;
}

TEST(LibraryApi, AgreesWithTheArchivesOfTheIxoProgram) {
  TempDir dir;
  write_fixture(dir);
  for (const bool delta : {true, false}) {
    SCOPED_TRACE(delta ? "with delta filter" : "with /MM");
    std::vector<std::string> args = {"a", "/r"};
    if (!delta) args.push_back("/mm");
    args.push_back("ARC");
    const auto result = run_ixo(dir.path(), args);
    ASSERT_EQ(result.status, 0) << result.output;
    const std::string made_by_ixo = read_file(dir / "ARC.IXO");
    std::filesystem::remove(dir / "ARC.IXO");

    const ArchiveBuilder builder = build_fixture(dir, BuildOptions{delta});
    EXPECT_EQ(text_of(builder.bytes()), made_by_ixo);
    std::vector<std::string> names;
    for (const ArchiveEntry& entry : builder.entries()) names.push_back(entry.full_name());
    EXPECT_EQ(names, (std::vector<std::string>{"EMPTY.", "MEETIN~1.TXT", "NOISE.BIN", "README.TXT", "WAVE.RAW",
                                               "WORLD95.TXT", "SUB\\DATATA~1.GZ", "SUB\\PIC."}));
    EXPECT_EQ(builder.entries()[3].attributes, 0x21);  // read-only README.TXT
  }
}

TEST(LibraryApi, RestoresWhatTheIxoProgramArchivedAndIxoRestoresWhatTheLibraryBuilt) {
  TempDir dir;
  write_fixture(dir);
  ASSERT_EQ(run_ixo(dir.path(), {"a", "/r", "ARC"}).status, 0);
  const ArchiveReader archive = ArchiveReader::open((dir / "ARC.IXO").string());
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
  EXPECT_EQ(read_file(out / "SUB" / "PIC"), read_file(dir / "sub" / "pic"));
  EXPECT_EQ(read_file(out / "MEETIN~1.TXT"), read_file(dir / "Meeting notes.txt"));
}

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
  EXPECT_EQ(error_of([&] { archive.restore_to_file(0, (dir / "missing" / "a.txt").string()); }), ErrorCode::io_error);
}

TEST(LibraryApi, ConcurrentRestoresFromOneFileAgree) {
  TempDir dir;
  ArchiveBuilder builder;
  for (int i = 0; i < 8; ++i) builder.add_bytes("F" + std::to_string(i) + ".DAT", samples(20000 + 1000 * i));
  builder.save((dir / "C.IXO").string());
  const ArchiveReader archive = ArchiveReader::open((dir / "C.IXO").string());
  std::vector<int> good(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&archive, &good, t] {
      for (std::size_t i = 0; i < archive.entries().size(); ++i) {
        const RestoredEntry entry = archive.restore((i + static_cast<std::size_t>(t)) % archive.entries().size());
        good[static_cast<std::size_t>(t)] += entry.crc_ok ? 1 : 0;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(good, (std::vector<int>{8, 8, 8, 8}));
}

TEST(LibraryApi, HeadersAndTablesThatAreNotArchivesAreRefused) {
  ArchiveBuilder builder;
  builder.add_bytes("A.TXT", english(3000));
  builder.add_bytes("SUB/B.BIN", samples(3000));
  const Bytes good = builder.bytes();
  const std::size_t second = builder.entries()[1].offset;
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
  const std::vector<Case> cases = {
      {"empty file", Bytes{}, ErrorCode::not_archive},
      {"short magic", bytes_of("IX"), ErrorCode::not_archive},
      {"other magic", with(0, 'Z'), ErrorCode::not_archive},
      {"version 8", with(3, 8), ErrorCode::wrong_version},
      {"version 10", with(3, 10), ErrorCode::wrong_version},
      {"record cut short", cut(second + 1 + 4 + 20), ErrorCode::damaged_archive},
      {"path cut short", cut(second + 3), ErrorCode::damaged_archive},
      {"negative stored size", with(second + 1 + 4 + 15, 0x80), ErrorCode::damaged_archive},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of([&] { ArchiveReader::from_memory(c.bytes); }), c.code) << c.what;
  }
  TempDir dir;
  EXPECT_EQ(error_of([&] { ArchiveReader::open((dir / "none.ixo").string()); }), ErrorCode::io_error);
  EXPECT_EQ(error_of([&] { ArchiveReader::open(dir.path().string()); }), ErrorCode::io_error);
  // A header alone is an empty archive, also when it is shorter than 9 bytes.
  EXPECT_TRUE(ArchiveReader::from_memory(cut(9)).entries().empty());
  EXPECT_TRUE(ArchiveReader::from_memory(bytes_of(std::string("IXO\x09", 4))).entries().empty());
}

TEST(LibraryApi, DamagedEntriesGiveErrorsOrCrcFailuresNeverCrashes) {
  ArchiveBuilder builder;
  builder.add_bytes("A.TXT", english(3000));
  builder.add_bytes("B.BIN", samples(6000));
  builder.add_bytes("C.BIN", random_bytes(400, 5));
  const Bytes good = builder.bytes();
  const ArchiveEntry& b = builder.entries()[1];
  const std::size_t b_record = b.offset + 1;

  // Payload cut short: the table still lists it (as `ixo l` does), restoring it fails.
  Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(b_record + 33 + b.side_length + 10));
  const ArchiveReader short_archive = ArchiveReader::from_memory(cut);
  ASSERT_EQ(short_archive.entries().size(), 2u);
  EXPECT_TRUE(short_archive.restore(0).crc_ok);
  EXPECT_EQ(error_of([&] { short_archive.restore(1); }), ErrorCode::damaged_archive);
  EXPECT_EQ(error_of([&] { short_archive.restore(2); }), ErrorCode::invalid_argument);

  Bytes unknown = good;
  unknown[b_record + 29] = 7;
  EXPECT_EQ(error_of([&] { ArchiveReader::from_memory(unknown).restore(1); }), ErrorCode::unknown_method);

  Bytes flipped = good;
  flipped[b_record + 33 + b.side_length + 40] ^= 0x55;
  EXPECT_FALSE(ArchiveReader::from_memory(flipped).restore(1).crc_ok);

  // Every cut and many random byte changes: an ArchiveError or a verdict, nothing else.
  std::mt19937 generator(11);
  int restores = 0;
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
  for (std::size_t size = 0; size <= good.size(); size += 7) try_all(Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(size)));
  for (int round = 0; round < 300; ++round) {
    Bytes bytes = good;
    for (int k = 0; k < 4; ++k) bytes[generator() % bytes.size()] = static_cast<uint8_t>(generator());
    try_all(bytes);
  }
  EXPECT_GT(restores, 300);
}

TEST(LibraryApi, NamesThatTheFormatCannotHoldOrExtractSafelyAreRefused) {
  ArchiveBuilder builder;
  builder.add_bytes("KEEP.TXT", english(10));
  const Bytes before = builder.bytes();
  const std::string long_dir(80, 'D');
  const std::vector<std::string> refused = {"",        "sub/",     "TOOLONGNAME.TXT", "../X.TXT",
                                            "/ABS.TXT", "A/../B.TXT", "C:X.TXT",       "./A.TXT",
                                            "A//B.TXT", "..",       "BAD\x01.TXT",    long_dir + "/A.TXT"};
  for (const std::string& name : refused) {
    EXPECT_EQ(error_of([&] { builder.add_bytes(name, english(5)); }), ErrorCode::invalid_argument) << name;
  }
  EXPECT_EQ(error_of([&] { builder.add_file("/no/such/file"); }), ErrorCode::io_error);
  TempDir dir;
  EXPECT_EQ(error_of([&] { builder.add_file(dir.path().string()); }), ErrorCode::invalid_argument);
  write_file(dir / "ok.txt", "ok");
  EXPECT_EQ(error_of([&] { builder.add_file((dir / "ok.txt").string(), "../up"); }), ErrorCode::invalid_argument);
  EXPECT_EQ(builder.bytes(), before);
  EXPECT_EQ(builder.entries().size(), 1u);
  // A path of exactly 79 characters still fits.
  EXPECT_EQ(builder.add_bytes(std::string(78, 'D') + "/A.TXT", english(5)).path.size(), 79u);
}

TEST(LibraryApi, EntriesReportTheirNamesInCodePage437AndAsTheHostFilesExtractMakes) {
  TempDir dir;
  write_file(dir / "Café" / "résumé.txt", "cv");
  write_file(dir / "Café" / "naïve résumé.txt", "long");
  ArchiveBuilder builder;
  // Names given to the builder are in code page 437, as dos_name() reports them.
  builder.add_file((dir / "Café" / "résumé.txt").string(), "\x9A");
  builder.add_file((dir / "Café" / "naïve résumé.txt").string());
  builder.add_bytes("\x9A\\README", bytes_of("read me"));
  struct Case {
    const char* dos;
    const char* host;
  };
  const Case cases[] = {
      {"\x9A\\R\x82SUM\x82.TXT", "Ü/RéSUMé.TXT"},
      {"NA\x8BVER~1.TXT", "NAïVER~1.TXT"},
      {"\x9A\\README.", "Ü/README"},
  };
  ASSERT_EQ(builder.entries().size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(builder.entries()[i].dos_name(), cases[i].dos);
    EXPECT_EQ(builder.entries()[i].host_name(), cases[i].host);
  }
  // What ixo x makes is what host_name() says.
  builder.save((dir / "NAMES.IXO").string());
  const auto extracted = run_ixo(dir.path(), {"x", "names"});
  ASSERT_EQ(extracted.status, 0) << extracted.output;
  for (const Case& c : cases) EXPECT_TRUE(std::filesystem::is_regular_file(dir / c.host)) << c.host;
}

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
      EXPECT_EQ(error.code(), ErrorCode::damaged_archive);
      ++refused;
    }
  }
  EXPECT_GT(refused, 0);
}

TEST(LibraryApi, DecompressRefusesDamagedStreamsAndOutputBeyondItsLimit) {
  const Bytes text = english(200000);
  const Bytes stream = compress(text);
  Bytes extended = stream;
  const Bytes tail = random_bytes(20000, 4);
  extended.insert(extended.end(), tail.begin(), tail.end());
  struct Case {
    const char* what;
    Bytes stream;
    std::size_t limit;
  };
  const std::vector<Case> cases = {
      {"1 MiB of random bytes", random_bytes(1 << 20, 1), SIZE_MAX},
      {"1 MiB of random bytes with a limit", random_bytes(1 << 20, 2), 1 << 20},
      {"a stream cut in half", Bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(stream.size() / 2)),
       SIZE_MAX},
      {"a stream without its last word", Bytes(stream.begin(), stream.end() - 2), SIZE_MAX},
      {"a limit one byte short", stream, text.size() - 1},
      {"a limit of nothing", stream, 0},
      {"blocks after the end mark", extended, SIZE_MAX},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of([&] { decompress(c.stream, c.limit); }), ErrorCode::damaged_archive) << c.what;
  }
  EXPECT_EQ(decompress(stream, text.size()), text);
}

TEST(LibraryApi, DosTimesSplitAndPack) {
  struct Case {
    DateTime fields;
    uint32_t packed;
  };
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
  EXPECT_EQ(to_dos_time({1970, 1, 1, 0, 0, 1}), 0x00210000u);  // clamped year, halved second
  EXPECT_STREQ(library_version(), IXO_VERSION);
}

// The library's entries carry exactly the streams and side data of the reference outputs.
TEST(LibraryApi, EntriesMatchTheGoldenStreamsOfTheCorpus) {
  const auto shared = test::shared_dir();
  if (!shared) GTEST_SKIP() << "no shared corpus at " << IXO_SHARED_DIR;
  const std::vector<test::GoldenRow> golden = test::load_golden();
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
    const std::size_t side_at = entry.offset + 1 + entry.path.size() + 33;
    const std::span<const uint8_t> side(builder.bytes().data() + side_at, entry.side_length);
    const std::span<const uint8_t> payload(builder.bytes().data() + side_at + entry.side_length,
                                           static_cast<std::size_t>(entry.stored_size));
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

}  // namespace
}  // namespace ixo
