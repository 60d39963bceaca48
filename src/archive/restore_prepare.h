// Restores one archive entry in memory, byte for byte as the file-to-file decoders of Extract and Test would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "archive/archive_format.h"

namespace ixo {

// How an entry's file is restored from its payload (the reader rule, by method).
enum class RestoreKind {
  raw,         // method 0: the payload is the file
  transposed,  // method 1 with TRANSPOSE_SIZE bytes: decompress, undo the column transposition
  delta,       // method 1 with side data: decompress, undo the delta filter
  plain,       // method 1 without side data: the decompressed payload is the file
  text,        // method 2: decompress, undo the text preprocessor
  unknown,     // any other method: no decoder produces anything
};
RestoreKind restore_kind(const EntryRecord& record);

// Equal successive progress reports of decompress_file: `times` reports of `count` bytes.
struct ProgressRun {
  int32_t count = 0;  // the byte count of each report
  int32_t times = 0;  // how many reports in a row
};

// An entry restored in memory.
struct MemoryRestore {
  // False when the in-memory result could differ from what the work files would give (an
  // unknown method, decompressed data longer than orig_size, a decoded text longer than
  // orig_size, side data too short for the delta decoder): such an entry must be
  // restored through the work files.
  bool exact = false;
  std::vector<uint8_t> decompressed;  // what decompress_file writes to "~~temp$$.dat" (when asked to keep it)
  std::vector<uint8_t> restored;      // what the entry's decoder writes: the file before last_byte
  std::vector<ProgressRun> progress;  // decompress_file's progress reports, in order
  uint32_t crc = 0;                   // CRC-32 of `restored`
};

// Restores an entry from its side data (the bytes copied to "~~temp$$.out", empty when
// none) and payload. orig_size must be above 0 for a method other than 0. Decompressed
// data is kept only when `keep_decompressed`.
MemoryRestore restore_in_memory(const EntryRecord& record, std::vector<uint8_t> side, std::vector<uint8_t> payload,
                                bool keep_decompressed);

// Distance bytes the delta decoder reads for `size` filtered bytes: one for every block
// above DELTA_SHORT_BLOCK bytes.
std::size_t distance_blocks(std::size_t size);

// The CRC-32 of some bytes whose CRC-32 is `crc`, followed by one more byte.
uint32_t crc32_append_byte(uint32_t crc, uint8_t byte);

}  // namespace ixo
