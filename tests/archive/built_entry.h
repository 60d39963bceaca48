// Entries as Add writes them, built in memory for the restore tests.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "archive/archive_format.h"
#include "cli/restore/restore_prepare.h"
#include "common/test_inputs.h"
#include "engine/memory_compression.h"
#include "filters/delta_filter.h"
#include "filters/text_filter.h"
#include "filters/transposition.h"
#include "support/crc32.h"

namespace ixo::test {

using Bytes = std::vector<uint8_t>;

inline Bytes english(std::size_t size) {
  return repeated_line<Bytes>(size, "the nation which they said was more than what you have been told of it\r\n");
}

// An entry as Add writes it for `file` by the given kind: its record, side data and payload.
struct BuiltEntry {
  EntryRecord record;
  // Filled for the delta kind only; empty for the others.
  Bytes side;
  // The file itself for the raw kind, otherwise the compressed form of the filtered bytes.
  Bytes payload;
};

// Size, CRC-32 and last byte describe the file before any filter runs, while comp_size counts the
// payload after filtering and compression.
inline BuiltEntry build_entry(RestoreKind kind, const Bytes& file) {
  BuiltEntry built;
  EntryRecord& r = built.record;
  r.set_name("FILE.DAT");
  r.orig_size = static_cast<int32_t>(file.size());
  r.crc32 = crc32_of(file);
  // back() on an empty vector is undefined, so an empty file gets 0.
  r.last_byte = file.empty() ? 0 : file.back();
  // Raw, plain and unknown leave this copy unfiltered.
  Bytes filtered = file;
  switch (kind) {
    case RestoreKind::raw: r.method = METHOD_RAW; break;
    case RestoreKind::transposed:
      r.method = METHOD_DATA;
      filtered = transpose_encode(file);
      break;
    case RestoreKind::delta: {
      r.method = METHOD_DATA;
      DeltaEncoded encoded = delta_encode(file, true);
      filtered = std::move(encoded.filtered);
      built.side = std::move(encoded.side);
      // The length is read from built.side, because encoded.side has been moved from by now.
      r.side_length = static_cast<uint16_t>(built.side.size());
      break;
    }
    case RestoreKind::plain: r.method = METHOD_DATA; break;
    case RestoreKind::text:
      r.method = METHOD_TEXT;
      filtered = text_encode(file);
      break;
    // The payload is still compressed as for plain, so the method number is the one thing a
    // restore can object to.
    case RestoreKind::unknown: r.method = 7; break;
  }
  built.payload = kind == RestoreKind::raw ? file : compress_bytes(filtered);
  r.comp_size = static_cast<int32_t>(built.payload.size());
  return built;
}

}  // namespace ixo::test
