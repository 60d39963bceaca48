// Add's work for one file in memory: read, checksum, filter and compress.
#include "archive/add_prepare.h"

#include <new>

#include "archive/archive_format.h"
#include "engine/memory_compression.h"
#include "filters/delta_filter.h"
#include "filters/text_filter.h"
#include "filters/transposition.h"
#include "support/crc32.h"

namespace ixo {

int64_t delta_side_length(int64_t size, bool with_candidates) {
  const int64_t last = size % DELTA_BLOCK;
  return size / DELTA_BLOCK + (last > (with_candidates ? DELTA_SHORT_BLOCK : 0) ? 1 : 0);
}

AddPath choose_add_path(int64_t size, bool text, bool no_multimedia, std::string_view dos_source_name) {
  if (size == TRANSPOSE_SIZE) return AddPath::transposed;
  if (text) return AddPath::text;
  if (no_multimedia || delta_side_length(size, delta_candidates_for(dos_source_name)) > MAX_SIDE_LENGTH)
    return AddPath::direct;
  return AddPath::delta;
}

uint8_t method_of(AddPath path) { return path == AddPath::text ? METHOD_TEXT : METHOD_DATA; }

PreparedFile prepare_bytes(std::span<const uint8_t> bytes, const std::string& dos_source_name, bool no_multimedia,
                           int32_t search_workers, const EngineHooks& hooks) {
  PreparedFile prepared;
  prepared.size = static_cast<int32_t>(bytes.size());
  prepared.crc32 = crc32_of(bytes);
  prepared.last_byte = bytes.back();
  const int64_t size = static_cast<int64_t>(bytes.size());
  const bool text = size != TRANSPOSE_SIZE && is_text(bytes);
  prepared.path = choose_add_path(size, text, no_multimedia, dos_source_name);
  switch (prepared.path) {
    case AddPath::transposed: prepared.filtered = transpose_encode(bytes); break;
    case AddPath::text: prepared.filtered = text_encode(bytes); break;
    case AddPath::delta: {
      DeltaEncoded encoded = delta_encode(bytes, delta_candidates_for(dos_source_name));
      prepared.filtered = std::move(encoded.filtered);
      prepared.side = std::move(encoded.side);
      break;
    }
    case AddPath::direct: break;
  }
  const std::span<const uint8_t> input = prepared.path == AddPath::direct ? bytes : std::span<const uint8_t>(prepared.filtered);
  prepared.compressed_input = static_cast<int32_t>(input.size());
  // Threads pay off only beyond one segment.
  const bool parallel = search_workers > 0 && input.size() > std::size_t{ParallelSearch::SHORTEST_SEGMENT_LENGTH};
  prepared.stream =
      parallel ? compress_bytes(input, parallel_search_for(static_cast<int64_t>(input.size()), search_workers), hooks)
               : compress_bytes(input, hooks);
  prepared.ready = true;
  return prepared;
}

PreparedFile prepare_file(SourceOpener& opener, const SourceLocation& source, int32_t size, int64_t modified_ns,
                          const std::string& dos_source_name, bool no_multimedia) {
  if (size <= 0) return PreparedFile{};
  try {
    std::vector<uint8_t> bytes;
    bool changed = false;
    int error = 0;
    if (!opener.read_once(source, size, modified_ns, bytes, changed, error)) return PreparedFile{};
    PreparedFile prepared;
    if (!bytes.empty()) {
      prepared = prepare_bytes(bytes, dos_source_name, no_multimedia);
      if (prepared.stream.size() > bytes.size()) prepared.source = std::move(bytes);
    }
    prepared.ready = true;
    prepared.changed = changed;
    return prepared;
  } catch (const std::bad_alloc&) {
    return PreparedFile{};  // the streaming path meets the shortage in its turn
  }
}

}  // namespace ixo
