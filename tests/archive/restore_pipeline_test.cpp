// The restore pipeline: the look-ahead's order, dispositions and budget.
#include "cli/restore/restore_pipeline.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "archive/archive_format.h"
#include "built_entry.h"
#include "common/cli_runner.h"

// In ixo::test, beside the built entries and inputs the tests share.
namespace ixo::test {
namespace {

namespace fs = std::filesystem;

// An archive file of entries and where each one starts.
struct ArchiveFile {
  Bytes bytes;                          // header and entries
  std::vector<std::size_t> starts;      // offset of each entry's path length byte
  std::vector<Bytes> files;             // each entry's restored file
};

// Builds nine entries in memory: the header comes first, then each file is encoded and appended.
// The tests address entries by index, so the order of the list matters. Entry 3 is small and has
// an empty path, entry 4 is an empty file, and entry 7 restores the most bytes, 100000, with a
// normal entry after it.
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
    // The start must be noted before the append, while the archive's size is still the offset of
    // the entry's first byte. The push also makes the count used for the path below one higher
    // than the index: entry 0 sees 1, which is odd, and gets SUB\, while entry 1 sees 2 and gets
    // an empty path.
    archive.starts.push_back(archive.bytes.size());
    archive.files.push_back(file);
    append_entry(archive.bytes, archive.starts.size() % 2 ? "SUB\\" : "", entry.record, entry.side, entry.payload);
  }
  return archive;
}

std::vector<std::unique_ptr<PreparedEntry>> run_pipeline(const fs::path& file, RestoreCommand command, int workers,
                                                         int64_t budget, int64_t* peak = nullptr) {
  ArchiveSource source;
  EXPECT_EQ(source.open_file(file.string()), 0);
  RestorePipeline pipeline(source, command, workers, budget);
  std::vector<std::unique_ptr<PreparedEntry>> entries;
  while (auto entry = pipeline.next()) {
    entries.push_back(std::make_unique<PreparedEntry>(*entry));  // the pipeline frees its own
    pipeline.release(std::move(entry));
  }
  if (peak != nullptr) *peak = pipeline.peak_held();
  return entries;
}

// Writes the first length bytes of the archive. The default is clamped to the whole of it, and a
// smaller value gives an archive cut at that offset.
void save(const fs::path& file, const Bytes& bytes, std::size_t length = SIZE_MAX) {
  write_file(file, std::string(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(length, bytes.size()))));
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
        const bool empty_compressed = entry.layout.record.method != METHOD_RAW && archive.files[i].empty();
        ASSERT_EQ(entry.disposition, empty_compressed ? Disposition::no_data : Disposition::restored) << i;
        EXPECT_EQ(entry.restored, archive.files[i]) << i;
        EXPECT_EQ(entry.result.crc32, crc32_of(archive.files[i])) << i;
      }
    }
  }
}

TEST(RestorePipeline, ManyTinyEntriesComeOutInOrderWithinTheBudget) {
  // Enough entries for many batches and for heads that straddle the bytes read at once.
  TempDir dir;
  ArchiveFile archive;
  const auto header = encode_archive_header();
  archive.bytes.assign(header.begin(), header.end());
  for (std::size_t i = 0; i < 600; ++i) {
    const std::size_t size = 1 + (i * 37) % 300;
    const auto seed = static_cast<uint32_t>(i);
    const std::pair<RestoreKind, Bytes> kinds[] = {{RestoreKind::text, english(size)},
                                                   {RestoreKind::raw, noise(size, seed)},
                                                   {RestoreKind::plain, noise(size, seed)},
                                                   {RestoreKind::delta, wave(size, seed)}};
    const auto& [kind, file] = kinds[i % 4];
    const BuiltEntry entry = build_entry(kind, file);
    archive.starts.push_back(archive.bytes.size());
    archive.files.push_back(file);
    append_entry(archive.bytes, i % 5 ? "D\\" : "", entry.record, entry.side, entry.payload);
  }
  save(dir / "ARC.IXO", archive.bytes);
  // Budgets: plenty; a few entries' estimates at once.
  for (const int64_t budget : {RESTORE_MEMORY_BUDGET, int64_t{90000}}) {
    for (const int workers : {2, 7}) {
      int64_t peak = 0;
      const auto entries = run_pipeline(dir / "ARC.IXO", RestoreCommand::extract, workers, budget, &peak);
      EXPECT_LE(peak, budget) << workers;
      ASSERT_EQ(entries.size(), archive.starts.size()) << workers;
      for (std::size_t i = 0; i < entries.size(); ++i) {
        ASSERT_EQ(entries[i]->layout.start, static_cast<int64_t>(archive.starts[i])) << i;
        ASSERT_EQ(entries[i]->disposition, Disposition::restored) << i;
        ASSERT_EQ(entries[i]->restored, archive.files[i]) << i;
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
  EXPECT_EQ(entries[8]->result.length, 5000);
  EXPECT_EQ(entries[8]->result.crc32, crc32_of(archive.files[8]));
}

TEST(RestorePipeline, CutOrNegativeEntryEndsTheLookAheadAtIt) {
  TempDir dir;
  const ArchiveFile archive = mixed_archive();
  // Entry 3 has an odd index and so an empty path: its record begins one byte after its start, on
  // which the offsets below rely.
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
    // A cut exactly between entries gives 3. The other two cuts give 4, because the damaged entry
    // is itself handed out, marked sequential_rest, and nothing follows it.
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
  // The later entries are still present in the file, but without a usable size there is no telling
  // where the next one starts, so entry 3 is the last one handed out.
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
    // Record and payload are the same for the five entries, so a difference in disposition can
    // come only from the path.
    append_entry(bytes, path, entry.record, {}, entry.payload);
  }
  save(dir / "ARC.IXO", bytes);
  const auto extract = run_pipeline(dir / "ARC.IXO", RestoreCommand::extract, 2, RESTORE_MEMORY_BUDGET);
  // Passed-over entries are still handed out, which keeps the indexes in step with the archive.
  ASSERT_EQ(extract.size(), 5u);
  for (const std::size_t k : {0, 2, 3}) EXPECT_EQ(extract[k]->disposition, Disposition::no_data) << k;
  for (const std::size_t k : {1, 4}) EXPECT_EQ(extract[k]->disposition, Disposition::restored) << k;
  // Test writes no directories: every entry is restored.
  const auto test = run_pipeline(dir / "ARC.IXO", RestoreCommand::test, 2, RESTORE_MEMORY_BUDGET);
  ASSERT_EQ(test.size(), 5u);
  for (const auto& e : test) EXPECT_EQ(e->disposition, Disposition::restored);
}

}  // namespace
}  // namespace ixo::test
