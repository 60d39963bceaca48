// Fuzz target: an arbitrary file read through the public library: the table, every
// entry's streamed restore, extract_to into a scratch directory, and the input as a bare
// stream decompressed with a limit.
//
// Properties: no sanitizer report; every failure is an ArchiveError of a kind a damaged
// archive gives; a restore delivers at most the entry's original_size bytes, and its
// verdict is OK only for exactly that many; an in-memory and an on-file reader see the
// same table and verdicts; extract_to writes nothing outside its directory.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "fuzz_scratch.h"
#include "ixo/archive.h"

namespace {

constexpr char ARCHIVE_NAME[] = "A.IXO";
constexpr std::size_t DECOMPRESS_LIMIT = std::size_t{1} << 20;

// The kinds of failure bytes from outside may cause; `writes` adds those of making files
// (an entry whose name is a directory an earlier entry made).
void check_failure(const ixo::ArchiveError& error, bool writes) {
  using ixo::ErrorCode;
  const ErrorCode code = error.code();
  const bool defined = code == ErrorCode::not_archive || code == ErrorCode::wrong_version ||
                       code == ErrorCode::damaged_archive || code == ErrorCode::unknown_method ||
                       code == ErrorCode::out_of_memory || (writes && code == ErrorCode::io_error);
  if (!defined) std::fprintf(stderr, "unexpected failure %d: %s\n", static_cast<int>(code), error.what());
  FUZZ_CHECK(defined);
}

// Restores every entry through restore_to and returns the verdicts (nullopt: it failed).
std::vector<std::optional<ixo::RestoreVerdict>> restore_all(const ixo::ArchiveReader& reader) {
  std::vector<std::optional<ixo::RestoreVerdict>> verdicts;
  for (std::size_t i = 0; i < reader.entries().size(); ++i) {
    const ixo::ArchiveEntry& entry = reader.entries()[i];
    const auto limit = static_cast<std::uint64_t>(entry.original_size < 0 ? 0 : entry.original_size);
    std::uint64_t delivered = 0;
    try {
      const ixo::RestoreVerdict verdict =
          reader.restore_to(i, [&delivered](std::span<const std::uint8_t> block) { delivered += block.size(); });
      FUZZ_CHECK(verdict.size == delivered);
      FUZZ_CHECK(delivered <= limit);
      if (verdict.crc_ok) FUZZ_CHECK(delivered == limit);
      verdicts.emplace_back(verdict);
    } catch (const ixo::ArchiveError& error) {
      check_failure(error, false);
      FUZZ_CHECK(delivered <= limit);
      verdicts.emplace_back(std::nullopt);
    }
  }
  return verdicts;
}

bool same_verdicts(const std::vector<std::optional<ixo::RestoreVerdict>>& a,
                   const std::vector<std::optional<ixo::RestoreVerdict>>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].has_value() != b[i].has_value()) return false;
    if (a[i] && (a[i]->size != b[i]->size || a[i]->crc32 != b[i]->crc32 || a[i]->crc_ok != b[i]->crc_ok)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::scratch();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::Scratch& scratch = fuzz::scratch();
  const std::span<const std::uint8_t> bytes(data, size);
  try {
    FUZZ_CHECK(ixo::decompress(bytes, DECOMPRESS_LIMIT).size() <= DECOMPRESS_LIMIT);
  } catch (const ixo::ArchiveError& error) {
    // Bytes that would restore beyond the limit are output_limit, whatever else they hold.
    if (error.code() != ixo::ErrorCode::output_limit) check_failure(error, false);
  }

  std::optional<ixo::ArchiveReader> in_memory;
  try {
    in_memory.emplace(ixo::ArchiveReader::from_memory(bytes));
  } catch (const ixo::ArchiveError& error) {
    check_failure(error, false);
    return 0;
  }
  const auto verdicts = restore_all(*in_memory);

  {
    std::ofstream file(scratch.work() / ARCHIVE_NAME, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    FUZZ_CHECK(file.good());
  }
  const ixo::ArchiveReader on_file = ixo::ArchiveReader::open((scratch.work() / ARCHIVE_NAME).string());
  FUZZ_CHECK(on_file.entries().size() == in_memory->entries().size());
  FUZZ_CHECK(same_verdicts(restore_all(on_file), verdicts));

  std::filesystem::create_directory(scratch.work() / "out");
  try {
    const std::vector<ixo::ExtractedEntry> extracted = on_file.extract_to((scratch.work() / "out").string());
    FUZZ_CHECK(extracted.size() == on_file.entries().size());
    for (std::size_t i = 0; i < extracted.size(); ++i) {
      if (extracted[i].skipped_unsafe || !verdicts[i]) continue;
      FUZZ_CHECK(extracted[i].verdict.crc_ok == verdicts[i]->crc_ok);
    }
  } catch (const ixo::ArchiveError& error) {
    check_failure(error, true);
  }
  scratch.clean();
  return 0;
}
