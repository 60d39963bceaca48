// The in-memory restore against the work-file decoders: bytes, progress reports, CRC and what it leaves to the files.
#include "cli/restore/restore_prepare.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "built_entry.h"
#include "common/cli_runner.h"
#include "common/entry_file_decoding.h"
#include "engine/file_compression.h"
#include "support/platform/console.h"
#include "support/platform/dos.h"

// In ixo::test, beside the built entries and inputs the tests share.
namespace ixo::test {
namespace {

namespace fs = std::filesystem;

// What the work-file path restores: decompress_file's reports and the decoder's output.
struct FileRestore {
  std::vector<int32_t> reports;  // counts given to the progress callback
  Bytes restored;                // the decoder's output file
};

// Both sides work on fixed names relative to the current directory, so the call moves into a
// directory of its own for the whole run. The stream goes from `$$temp~~.dat` through
// decompress_file to `~~temp$$.dat`, and the decoder for the record's kind turns that into OUT.
FileRestore restore_through_files(const BuiltEntry& entry) {
  TempDir dir;
  const fs::path saved = fs::current_path();
  fs::current_path(dir.path());
  write_file("~~temp$$.out", std::string(entry.side.begin(), entry.side.end()));
  write_file("$$temp~~.dat", std::string(entry.payload.begin(), entry.payload.end()));
  Console console(-1, false);
  Dos dos(console);
  EngineHooks hooks;
  FileRestore result;
  decompress_file(dos, hooks, "$$temp~~.dat", "~~temp$$.dat",
                  [&result](int32_t count, uint8_t) { result.reports.push_back(count); });
  // Three kinds have a filter to undo. For the others the decompressed stream already is the file,
  // so it is copied to OUT and the reading below needs no second case.
  switch (restore_kind(entry.record)) {
    case RestoreKind::transposed:
    case RestoreKind::delta:
    case RestoreKind::text: decode_file_as(dos, restore_kind(entry.record), "~~temp$$.dat", "OUT"); break;
    default: fs::copy_file("~~temp$$.dat", "OUT"); break;
  }
  const std::string out = read_file("OUT");
  result.restored.assign(out.begin(), out.end());
  // The current directory belongs to the whole process: without this line the next call would save
  // this directory as the place to return to.
  fs::current_path(saved);
  return result;
}

// Undoes the run-length form of the log so that it compares element by element with the callback's
// counts: a run with count 4096 and times 3 becomes 4096, 4096, 4096.
std::vector<int32_t> expand(const ProgressLog& log) {
  std::vector<int32_t> reports;
  for (const ProgressLog::Run& run : log.runs()) {
    reports.insert(reports.end(), static_cast<std::size_t>(run.times), run.count);
  }
  return reports;
}

// The kind asked of build_entry together with the original bytes, which are also the answer a
// restore must give.
struct KindCase {
  const char* label;
  RestoreKind kind;
  Bytes file;
};

// Sizes sit around the 4096-byte block: 4095, 4096, and 70001, which is 17 blocks and 369 bytes.
// The short delta case is three blocks and 16 bytes. A transposed entry needs a file of exactly
// TRANSPOSE_SIZE.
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
  Decompressor engine;  // one engine for every case, as a worker keeps it
  for (const KindCase& c : kind_cases()) {
    const BuiltEntry entry = build_entry(c.kind, c.file);
    // The kind is read back from the record, since the restore sees nothing else. A record that
    // reads as another kind would leave its case testing the wrong decoder.
    ASSERT_EQ(restore_kind(entry.record), c.kind) << c.label;
    const FileRestore reference = restore_through_files(entry);
    const MemoryRestore restored = restore_in_memory(entry.record, entry.side, entry.payload, engine);
    // Nothing below means anything for a restore that was left to the files, so the test ends here
    // rather than compare its bytes.
    ASSERT_TRUE(restored.exact) << c.label;
    // Compared with the input as well as with the file path, because the two paths could agree on
    // the same wrong bytes.
    EXPECT_EQ(restored.restored, c.file) << c.label;
    EXPECT_EQ(restored.restored, reference.restored) << c.label;
    EXPECT_EQ(expand(restored.progress), reference.reports) << c.label;
    EXPECT_EQ(restored.result.crc32, entry.record.crc32) << c.label;
    EXPECT_TRUE(restored.result.matches(entry.record)) << c.label;
  }
}

TEST(RestoreInMemory, DamagedStreamsRestoreWhatTheFilesWouldOrAreLeftToThem) {
  Decompressor engine;  // one engine for every case, as a worker keeps it
  int exact = 0;
  for (const KindCase& c : kind_cases()) {
    BuiltEntry entry = build_entry(c.kind, c.file);
    // One changed byte in the first half, one in the middle and one at the very end. The payload
    // must not be empty, or `size() - 1` would wrap around.
    for (std::size_t at : {entry.payload.size() / 3, entry.payload.size() / 2, entry.payload.size() - 1}) {
      BuiltEntry damaged = entry;
      // XOR with a non-zero value changes the byte whatever it holds: 0x00 becomes 0x24 and 0x24
      // becomes 0x00.
      damaged.payload[at] ^= 0x24;
      const MemoryRestore restored = restore_in_memory(damaged.record, damaged.side, damaged.payload, engine);
      // Declining a damaged stream is a correct answer too; only a restore that claims to be exact
      // has to equal the files.
      if (!restored.exact) continue;
      ++exact;
      const FileRestore reference = restore_through_files(damaged);
      EXPECT_EQ(restored.restored, reference.restored) << c.label << " at " << at;
      EXPECT_EQ(expand(restored.progress), reference.reports) << c.label << " at " << at;
      // The verdict's figures: the decoder's output, last_byte appended when it is one short.
      Bytes completed = reference.restored;
      // With an orig_size of 9000, a decoder output of 8999 bytes gets last_byte and counts as
      // 9000; an output of 8998 stays as it is.
      if (completed.size() + 1 == static_cast<std::size_t>(damaged.record.orig_size)) {
        completed.push_back(damaged.record.last_byte);
      }
      EXPECT_EQ(restored.result.length, static_cast<int64_t>(completed.size())) << c.label << " at " << at;
      EXPECT_EQ(restored.result.crc32, crc32_of(completed)) << c.label << " at " << at;
    }
  }
  // Nine cases with three positions make 27 streams. Without this count the loop could skip each
  // of them and pass with nothing compared.
  EXPECT_GT(exact, 5) << "most damaged streams stay within their size";
}

TEST(RestoreInMemory, LeavesToTheWorkFilesWhatMemoryWouldNotRestoreTheSame) {
  Decompressor engine;  // one engine for every case, as a worker keeps it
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
  // The stream still restores 9000 bytes, one more than the record now admits.
  longer.record.orig_size = 8999;
  cases.push_back({"stream longer than orig_size", longer});
  BuiltEntry longer_text = build_entry(RestoreKind::text, english(9000));
  // The limit is set to the length of the encoded text, so the decompressed stream fits it exactly
  // and only the decoded text, 9000 bytes, goes past it.
  longer_text.record.orig_size = static_cast<int32_t>(text_encode(english(9000)).size());
  cases.push_back({"text longer than orig_size", longer_text});
  for (const Case& c : cases) {
    EXPECT_FALSE(restore_in_memory(c.entry.record, c.entry.side, c.entry.payload, engine).exact) << c.label;
  }
  // A stream restoring exactly orig_size bytes, or one byte fewer, is restored.
  BuiltEntry one_short = build_entry(RestoreKind::plain, wave(9000));
  // The stream gives 9000 bytes for a size of 9001: the one shortfall that last_byte can fill.
  one_short.record.orig_size = 9001;
  EXPECT_TRUE(restore_in_memory(one_short.record, {}, one_short.payload, engine).exact);
}

TEST(RestoreInMemory, AppendingOneByteExtendsTheCrc) {
  const Bytes bytes = english(1000);
  Bytes longer = bytes;
  longer.push_back(0xA7);
  EXPECT_EQ(crc32_append_byte(crc32_of(bytes), 0xA7), crc32_of(longer));
  // The known CRC-32 of the single letter "a", reached from the CRC of no bytes at all. It ties
  // the function to the standard checksum, not just to crc32_of.
  EXPECT_EQ(crc32_append_byte(crc32_of({}), 'a'), 0xE8B7BE43u);
}

}  // namespace
}  // namespace ixo::test
