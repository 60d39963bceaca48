// The in-memory restore against the work-file decoders, and the look-ahead's order, dispositions and budget.
#include "archive/restore_pipeline.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/cli_runner.h"
#include "common/test_inputs.h"
#include "archive/archive_format.h"
#include "archive/restore_prepare.h"
#include "engine/file_compression.h"
#include "engine/memory_compression.h"
#include "filters/delta_filter.h"
#include "filters/text_filter.h"
#include "filters/transposition.h"
#include "support/crc32.h"
#include "support/platform/console.h"
#include "support/platform/dos.h"

namespace ixo {
namespace {

namespace fs = std::filesystem;
using test::noise;
using test::wave;
using Bytes = std::vector<uint8_t>;
using test::TempDir;

Bytes english(std::size_t size) {
  return test::repeated_line<Bytes>(size, "the nation which they said was more than what you have been told of it\r\n");
}

// An entry as Add writes it for `file` by the given kind: its record, side data and payload.
struct BuiltEntry {
  EntryRecord record;
  Bytes side;
  Bytes payload;
};

BuiltEntry build_entry(RestoreKind kind, const Bytes& file) {
  BuiltEntry built;
  EntryRecord& r = built.record;
  r.set_name("FILE.DAT");
  r.orig_size = static_cast<int32_t>(file.size());
  r.crc32 = crc32_of(file);
  r.last_byte = file.empty() ? 0 : file.back();
  Bytes filtered = file;
  switch (kind) {
    case RestoreKind::raw: r.method = kMethodRaw; break;
    case RestoreKind::transposed:
      r.method = kMethodData;
      filtered = transpose_encode(file);
      break;
    case RestoreKind::delta: {
      r.method = kMethodData;
      DeltaEncoded encoded = delta_encode(file, true);
      filtered = std::move(encoded.filtered);
      built.side = std::move(encoded.side);
      r.side_length = static_cast<uint16_t>(built.side.size());
      break;
    }
    case RestoreKind::plain: r.method = kMethodData; break;
    case RestoreKind::text:
      r.method = kMethodText;
      filtered = text_encode(file);
      break;
    case RestoreKind::unknown: r.method = 7; break;
  }
  built.payload = kind == RestoreKind::raw ? file : compress_bytes(filtered);
  r.comp_size = static_cast<int32_t>(built.payload.size());
  return built;
}

// What the work-file path restores: decompress_file's reports and the decoder's output.
struct FileRestore {
  std::vector<int32_t> reports;  // counts given to the progress callback
  Bytes restored;                // the decoder's output file
};

FileRestore restore_through_files(const BuiltEntry& entry) {
  TempDir dir;
  const fs::path saved = fs::current_path();
  fs::current_path(dir.path());
  test::write_file("~~temp$$.out", std::string(entry.side.begin(), entry.side.end()));
  test::write_file("$$temp~~.dat", std::string(entry.payload.begin(), entry.payload.end()));
  Console console(-1, false);
  Dos dos(console);
  EngineHooks hooks;
  FileRestore result;
  decompress_file(dos, hooks, "$$temp~~.dat", "~~temp$$.dat",
                  [&result](int32_t count, uint8_t) { result.reports.push_back(count); });
  switch (restore_kind(entry.record)) {
    case RestoreKind::transposed: transpose_decode_file(dos, "~~temp$$.dat", "OUT"); break;
    case RestoreKind::delta: delta_decode_file(dos, "~~temp$$.dat", "OUT"); break;
    case RestoreKind::text: text_decode_file(dos, "~~temp$$.dat", "OUT"); break;
    default: fs::copy_file("~~temp$$.dat", "OUT"); break;
  }
  const std::string out = test::read_file("OUT");
  result.restored.assign(out.begin(), out.end());
  fs::current_path(saved);
  return result;
}

std::vector<int32_t> expand(const std::vector<ProgressRun>& runs) {
  std::vector<int32_t> reports;
  for (const ProgressRun& run : runs) reports.insert(reports.end(), static_cast<std::size_t>(run.times), run.count);
  return reports;
}

struct KindCase {
  const char* label;
  RestoreKind kind;
  Bytes file;
};

std::vector<KindCase> kind_cases() {
  return {
      {"plain one byte", RestoreKind::plain, noise(1, 1)},
      {"plain one block less one", RestoreKind::plain, noise(4095, 2)},
      {"plain one block", RestoreKind::plain, noise(4096, 3)},
      {"plain blocks and a rest", RestoreKind::plain, wave(70001)},
      {"delta", RestoreKind::delta, wave(50000)},
      {"delta with a short last block", RestoreKind::delta, wave(4096 * 3 + 16)},
      {"text", RestoreKind::text, english(23456)},
      {"text of one block", RestoreKind::text, english(40)},
      {"transposed", RestoreKind::transposed, wave(TRANSPOSE_SIZE)},
  };
}

TEST(RestoreInMemory, GivesTheDecodersBytesAndTheDecompressorsReports) {
  for (const KindCase& c : kind_cases()) {
    const BuiltEntry entry = build_entry(c.kind, c.file);
    ASSERT_EQ(restore_kind(entry.record), c.kind) << c.label;
    const FileRestore reference = restore_through_files(entry);
    const MemoryRestore restored = restore_in_memory(entry.record, entry.side, entry.payload, true);
    ASSERT_TRUE(restored.exact) << c.label;
    EXPECT_EQ(restored.restored, c.file) << c.label;
    EXPECT_EQ(restored.restored, reference.restored) << c.label;
    EXPECT_EQ(expand(restored.progress), reference.reports) << c.label;
    EXPECT_EQ(restored.crc, entry.record.crc32) << c.label;
    EXPECT_EQ(restored.decompressed, decompress_bytes(entry.payload)) << c.label;
  }
}

TEST(RestoreInMemory, DamagedStreamsRestoreWhatTheFilesWouldOrAreLeftToThem) {
  int exact = 0;
  for (const KindCase& c : kind_cases()) {
    BuiltEntry entry = build_entry(c.kind, c.file);
    for (std::size_t at : {entry.payload.size() / 3, entry.payload.size() / 2, entry.payload.size() - 1}) {
      BuiltEntry damaged = entry;
      damaged.payload[at] ^= 0x24;
      const MemoryRestore restored = restore_in_memory(damaged.record, damaged.side, damaged.payload, false);
      if (!restored.exact) continue;
      ++exact;
      const FileRestore reference = restore_through_files(damaged);
      EXPECT_EQ(restored.restored, reference.restored) << c.label << " at " << at;
      EXPECT_EQ(expand(restored.progress), reference.reports) << c.label << " at " << at;
      EXPECT_EQ(restored.crc, crc32_of(reference.restored)) << c.label << " at " << at;
    }
  }
  EXPECT_GT(exact, 5) << "most damaged streams stay within their size";
}

TEST(RestoreInMemory, LeavesToTheWorkFilesWhatMemoryWouldNotRestoreTheSame) {
  struct Case {
    const char* label;
    BuiltEntry entry;
  };
  std::vector<Case> cases;
  cases.push_back({"unknown method", build_entry(RestoreKind::unknown, wave(9000))});
  BuiltEntry short_side = build_entry(RestoreKind::delta, wave(50000));
  short_side.side.pop_back();
  cases.push_back({"side data one byte short", short_side});
  BuiltEntry longer = build_entry(RestoreKind::plain, wave(9000));
  longer.record.orig_size = 8999;
  cases.push_back({"stream longer than orig_size", longer});
  BuiltEntry longer_text = build_entry(RestoreKind::text, english(9000));
  longer_text.record.orig_size = static_cast<int32_t>(text_encode(english(9000)).size());
  cases.push_back({"text longer than orig_size", longer_text});
  for (const Case& c : cases) {
    EXPECT_FALSE(restore_in_memory(c.entry.record, c.entry.side, c.entry.payload, false).exact) << c.label;
  }
  // A stream restoring exactly orig_size bytes, or one byte fewer, is restored.
  BuiltEntry one_short = build_entry(RestoreKind::plain, wave(9000));
  one_short.record.orig_size = 9001;
  EXPECT_TRUE(restore_in_memory(one_short.record, {}, one_short.payload, false).exact);
}

TEST(RestoreInMemory, AppendingOneByteExtendsTheCrc) {
  const Bytes bytes = english(1000);
  Bytes longer = bytes;
  longer.push_back(0xA7);
  EXPECT_EQ(crc32_append_byte(crc32_of(bytes), 0xA7), crc32_of(longer));
  EXPECT_EQ(crc32_append_byte(crc32_of({}), 'a'), 0xE8B7BE43u);
}

// An archive file of entries and where each one starts.
struct ArchiveFile {
  Bytes bytes;                          // header and entries
  std::vector<std::size_t> starts;      // offset of each entry's path length byte
  std::vector<Bytes> files;             // each entry's restored file
};

ArchiveFile mixed_archive() {
  ArchiveFile archive;
  const auto header = encode_archive_header();
  archive.bytes.assign(header.begin(), header.end());
  const std::vector<std::pair<RestoreKind, Bytes>> files = {
      {RestoreKind::text, english(30000)}, {RestoreKind::raw, noise(3000, 4)},  {RestoreKind::delta, wave(60000)},
      {RestoreKind::plain, noise(200, 5)}, {RestoreKind::raw, {}},              {RestoreKind::text, english(7)},
      {RestoreKind::delta, wave(20000)},   {RestoreKind::plain, wave(100000)}, {RestoreKind::raw, english(5000)},
  };
  for (const auto& [kind, file] : files) {
    const BuiltEntry entry = build_entry(kind, file);
    archive.starts.push_back(archive.bytes.size());
    archive.files.push_back(file);
    append_entry(archive.bytes, archive.starts.size() % 2 ? "SUB\\" : "", entry.record, entry.side, entry.payload);
  }
  return archive;
}

std::vector<std::unique_ptr<PreparedEntry>> run_pipeline(const fs::path& file, RestoreCommand command, int workers,
                                                         int64_t budget, int64_t* peak = nullptr) {
  Console console(-1, false);
  Dos dos(console);
  ArchiveSource source;
  EXPECT_TRUE(source.open(dos, file.string()));
  RestorePipeline pipeline(source, command, workers, budget);
  std::vector<std::unique_ptr<PreparedEntry>> entries;
  while (auto entry = pipeline.next()) {
    pipeline.release(*entry);
    entries.push_back(std::move(entry));
  }
  if (peak != nullptr) *peak = pipeline.peak_held();
  return entries;
}

void save(const fs::path& file, const Bytes& bytes, std::size_t length = SIZE_MAX) {
  test::write_file(file, std::string(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(length, bytes.size()))));
}

TEST(RestorePipeline, HandsOutEveryEntryInArchiveOrderWithItsRestoredFile) {
  TempDir dir;
  const ArchiveFile archive = mixed_archive();
  save(dir / "ARC.IXO", archive.bytes);
  // Budgets: plenty, enough for the largest entry alone only.
  for (const int64_t budget : {RESTORE_MEMORY_BUDGET, int64_t{400000}}) {
    for (const int workers : {1, 2, 7}) {
      int64_t peak = 0;
      const auto entries = run_pipeline(dir / "ARC.IXO", RestoreCommand::extract, workers, budget, &peak);
      EXPECT_LE(peak, budget) << workers;
      EXPECT_GT(peak, 0) << workers;
      ASSERT_EQ(entries.size(), archive.starts.size()) << workers;
      for (std::size_t i = 0; i < entries.size(); ++i) {
        const PreparedEntry& entry = *entries[i];
        EXPECT_EQ(entry.layout.start, static_cast<int64_t>(archive.starts[i])) << i;
        EXPECT_EQ(entry.layout.path, i % 2 ? "" : "SUB\\") << i;
        const bool empty_compressed = entry.layout.record.method != kMethodRaw && archive.files[i].empty();
        ASSERT_EQ(entry.disposition, empty_compressed ? Disposition::no_data : Disposition::restored) << i;
        EXPECT_EQ(entry.restored, archive.files[i]) << i;
        EXPECT_EQ(entry.restored_crc, crc32_of(archive.files[i])) << i;
      }
    }
  }
}

TEST(RestorePipeline, EntryAboveTheBudgetIsLeftToTheWorkFilesAndTheLookAheadGoesOn) {
  TempDir dir;
  const ArchiveFile archive = mixed_archive();
  save(dir / "ARC.IXO", archive.bytes);
  const auto entries = run_pipeline(dir / "ARC.IXO", RestoreCommand::test, 4, 150000);
  ASSERT_EQ(entries.size(), archive.starts.size());
  // Entry 7 restores 100000 bytes: with its payload and decompressed copy above 150000.
  EXPECT_EQ(entries[7]->disposition, Disposition::sequential);
  EXPECT_EQ(entries[8]->disposition, Disposition::restored);
  // Test keeps nothing but the verdict's figures.
  EXPECT_TRUE(entries[8]->restored.empty());
  EXPECT_EQ(entries[8]->restored_size, 5000);
  EXPECT_EQ(entries[8]->restored_crc, crc32_of(archive.files[8]));
}

TEST(RestorePipeline, CutOrNegativeEntryEndsTheLookAheadAtIt) {
  TempDir dir;
  const ArchiveFile archive = mixed_archive();
  const std::size_t k = 3;
  struct Case {
    const char* where;
    std::size_t length;  // archive bytes kept
  };
  const Case cases[] = {
      {"path length", archive.starts[k]},
      {"record", archive.starts[k] + 10},
      {"payload", archive.starts[k + 1] - 1},
  };
  for (const Case& c : cases) {
    // A cut at the very start of entry k leaves k entries and nothing more.
    save(dir / "ARC.IXO", archive.bytes, c.length);
    const auto entries = run_pipeline(dir / "ARC.IXO", RestoreCommand::test, 3, RESTORE_MEMORY_BUDGET);
    const std::size_t expected = c.length == archive.starts[k] ? k : k + 1;
    ASSERT_EQ(entries.size(), expected) << c.where;
    if (expected > k) {
      EXPECT_EQ(entries[k]->disposition, Disposition::sequential_rest) << c.where;
    }
  }
  Bytes negative = archive.bytes;
  negative[archive.starts[k] + 1 + 12] = 0xFF;  // comp_size's low byte; 0x80 at its top makes it negative
  negative[archive.starts[k] + 1 + 15] = 0x80;
  save(dir / "ARC.IXO", negative);
  const auto entries = run_pipeline(dir / "ARC.IXO", RestoreCommand::extract, 3, RESTORE_MEMORY_BUDGET);
  ASSERT_EQ(entries.size(), k + 1);
  EXPECT_EQ(entries[k]->disposition, Disposition::sequential_rest);
}

TEST(RestorePipeline, ExtractPassesOverUnsafeEntriesWorkFileDirectoriesIncluded) {
  TempDir dir;
  Bytes bytes;
  const auto header = encode_archive_header();
  bytes.assign(header.begin(), header.end());
  const BuiltEntry entry = build_entry(RestoreKind::plain, wave(5000));
  for (const char* path : {"..\\", "SUB\\", "$$TEMP~~.DAT\\", "SUB\\~~temp$$.out.\\", "SUB\\"}) {
    append_entry(bytes, path, entry.record, {}, entry.payload);
  }
  save(dir / "ARC.IXO", bytes);
  const auto extract = run_pipeline(dir / "ARC.IXO", RestoreCommand::extract, 2, RESTORE_MEMORY_BUDGET);
  ASSERT_EQ(extract.size(), 5u);
  for (const std::size_t k : {0, 2, 3}) EXPECT_EQ(extract[k]->disposition, Disposition::no_data) << k;
  for (const std::size_t k : {1, 4}) EXPECT_EQ(extract[k]->disposition, Disposition::restored) << k;
  // Test writes no directories: every entry is restored.
  const auto test = run_pipeline(dir / "ARC.IXO", RestoreCommand::test, 2, RESTORE_MEMORY_BUDGET);
  ASSERT_EQ(test.size(), 5u);
  for (const auto& e : test) EXPECT_EQ(e->disposition, Disposition::restored);
}

}  // namespace
}  // namespace ixo
