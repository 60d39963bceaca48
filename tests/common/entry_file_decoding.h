// The work files' decode of a filtered file, as an entry of each kind restores it.
#pragma once

#include <cstdint>
#include <limits>
#include <string_view>

#include "archive/entry_decoder.h"
#include "support/platform/dos_file.h"

namespace ixo::test {

// A record that restores as `kind`: the size the transposition needs, side data for the
// delta decoder, no limit a test's text could reach.
inline EntryRecord record_of_kind(RestoreKind kind) {
  EntryRecord record;
  record.method = kind == RestoreKind::text ? METHOD_TEXT : METHOD_DATA;
  record.orig_size = kind == RestoreKind::transposed ? TRANSPOSE_SIZE : std::numeric_limits<int32_t>::max();
  record.side_length = kind == RestoreKind::delta ? 1 : 0;
  return record;
}

// Decodes `source` into a new `destination` as the work files decode an entry of `kind`;
// false when the text decoder reached the limit.
inline bool decode_file_as(Dos& dos, RestoreKind kind, std::string_view source, std::string_view destination) {
  DosFile out(dos);
  const bool within_size = decode_filter_file(dos, record_of_kind(kind), source, destination, out);
  out.close(Check::unchecked);
  return within_size;
}

}  // namespace ixo::test
