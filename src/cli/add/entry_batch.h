// Entries prepared ahead that Add writes together.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "archive/add_prepare.h"
#include "archive/archive_format.h"

namespace ixo {

// Consecutive entries prepared ahead, with no pause between them, held until they go out
// together: their bytes in one archive write, then the first entry's record patched in
// place (until then it says unfinished, so a writer killed meanwhile leaves none of them
// readable), then their console lines in one write.
struct EntryBatch {
  // At most this many entries, or until their bytes reach BYTES.
  static constexpr std::size_t ENTRIES = 64;
  static constexpr std::size_t BYTES = std::size_t{128} << 10;
  // A file joins a batch only up to this size.
  static constexpr int32_t FILE_BYTES = 32 << 10;

  int64_t start = -1;                 // archive offset of the first entry
  std::vector<uint8_t> bytes;         // the entries, every record final but the first's
  std::size_t complete = 0;           // bytes of the complete entries (a stop may leave one begun)
  std::size_t first_record = 0;       // offset of the first entry's record in `bytes`
  std::array<uint8_t, RECORD_SIZE> first_record_final{};  // its final bytes
  std::size_t console_mark = 0;       // console bytes buffered before the first entry's line
  std::vector<std::size_t> files;     // the entries' files, as table indices
  std::vector<std::unique_ptr<PreparedFile>> prepared;  // what they were made from

  bool empty() const { return files.empty(); }
  bool full() const { return files.size() >= ENTRIES || bytes.size() >= BYTES; }
};

}  // namespace ixo
