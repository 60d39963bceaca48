// Restores one archive entry in memory, byte for byte as the file-to-file decoders of Extract and Test would.
#pragma once

#include <cstdint>
#include <vector>

#include "archive/archive_format.h"
#include "archive/entry_decoder.h"
#include "cli/progress_display.h"

namespace ixo {

// An entry restored in memory.
struct MemoryRestore {
  // False when the in-memory result could differ from what the work files would give (an
  // unknown method, decompressed data longer than orig_size, a decoded text longer than
  // orig_size, side data too short for the delta decoder): such an entry must be
  // restored through the work files.
  bool exact = false;
  std::vector<uint8_t> restored;      // what the entry's decoder writes: the file before last_byte
  ProgressLog progress;               // decompress_file's progress reports, in order
  RestoreResult result;               // the verdict's figures, last_byte counted where due
};

// Restores an entry from its side data (the bytes copied to "~~temp$$.out", empty when
// none) and payload, decompressing over `engine`'s tables. orig_size must be above 0 for a
// method other than 0.
MemoryRestore restore_in_memory(const EntryRecord& record, std::span<const uint8_t> side,
                                std::vector<uint8_t> payload, Decompressor& engine);

}  // namespace ixo
