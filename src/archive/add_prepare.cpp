// Add's entry encoder: checksum, filter and compress a file's bytes; the record and payload they make.
#include "archive/add_prepare.h"

#include <optional>

#include "archive/archive_format.h"
#include "engine/memory_compression.h"
#include "filters/delta_filter.h"
#include "filters/text_filter.h"
#include "filters/transposition.h"
#include "support/crc32.h"

namespace ixo {

int64_t delta_side_length(int64_t size, bool with_candidates) {
  const int64_t last = size % DELTA_BLOCK;
  // The division counts full blocks. With candidates, a remainder of exactly DELTA_SHORT_BLOCK
  // bytes adds nothing and one byte more adds a distance byte; without candidates, a remainder of
  // 1 already does.
  return size / DELTA_BLOCK + (last > (with_candidates ? DELTA_SHORT_BLOCK : 0) ? 1 : 0);
}

AddPath choose_add_path(int64_t size, bool text, bool no_multimedia, std::string_view dos_source_name) {
  // Size is tested before the text verdict because readers expect no side data at this exact size,
  // whatever the method.
  if (size == TRANSPOSE_SIZE) return AddPath::transposed;
  if (text) return AddPath::text;
  if (no_multimedia || delta_side_length(size, delta_candidates_for(dos_source_name)) > MAX_SIDE_LENGTH)
    return AddPath::direct;
  return AddPath::delta;
}

uint8_t method_of(AddPath path) { return path == AddPath::text ? METHOD_TEXT : METHOD_DATA; }

void PrepareScratch::keep_small(std::vector<uint8_t>& buffer) {
  if (buffer.capacity() > KEPT_BYTES) std::vector<uint8_t>().swap(buffer);
}

PreparedFile prepare_bytes(std::span<const uint8_t> bytes, const std::string& dos_source_name, bool no_multimedia,
                           PrepareScratch& scratch, int32_t search_workers, const EngineHooks& hooks,
                           Compressor* engine) {
  PreparedFile prepared;
  prepared.size = static_cast<int32_t>(bytes.size());
  prepared.crc32 = crc32_of(bytes);
  prepared.last_byte = bytes.back();
  const int64_t size = static_cast<int64_t>(bytes.size());
  const bool text = size != TRANSPOSE_SIZE && is_text(bytes);
  prepared.path = choose_add_path(size, text, no_multimedia, dos_source_name);
  // The filter's output lives only until it is compressed.
  std::vector<uint8_t>& filtered = scratch.filtered;
  switch (prepared.path) {
    case AddPath::transposed: filtered = transpose_encode(bytes); break;
    case AddPath::text:
      if (!scratch.text) scratch.text = std::make_unique<TextEncoder>();
      text_encode(bytes, *scratch.text, filtered);
      break;
    case AddPath::delta: {
      // The kept encoder has the candidates every source name but one gets.
      std::unique_ptr<DeltaEncoder> without_candidates;
      DeltaEncoder* encoder = nullptr;
      if (delta_candidates_for(dos_source_name)) {
        if (!scratch.delta) scratch.delta = std::make_unique<DeltaEncoder>(true);
        encoder = scratch.delta.get();
      } else {
        without_candidates = std::make_unique<DeltaEncoder>(false);
        encoder = without_candidates.get();
      }
      delta_encode(bytes, *encoder, filtered, prepared.side);
      break;
    }
    case AddPath::direct: break;
  }
  const std::span<const uint8_t> input = prepared.path == AddPath::direct ? bytes : std::span<const uint8_t>(filtered);
  prepared.compressed_input = static_cast<int32_t>(input.size());
  // Threads pay off only beyond one segment.
  const bool parallel = search_workers > 0 && input.size() > std::size_t{ParallelSearch::SHORTEST_SEGMENT_LENGTH};
  const auto search =
      parallel ? std::optional(parallel_search_for(static_cast<int64_t>(input.size()), search_workers)) : std::nullopt;
  std::vector<uint8_t>& stream = scratch.stream;
  compress_bytes(input, stream, hooks, search, engine);
  PrepareScratch::keep_small(filtered);
  // A stream of an entry stored raw is never written: it stays in the scratch. A small one
  // is copied out at its length; a large one, which the scratch would not keep, is handed
  // over, its unused room given back where it is more than a quarter.
  prepared.raw = stored_raw(static_cast<int64_t>(stream.size()), size);
  if (!prepared.raw && stream.capacity() <= PrepareScratch::KEPT_BYTES) {
    prepared.stream.assign(stream.begin(), stream.end());
  } else if (!prepared.raw) {
    prepared.stream = std::move(stream);
    if (prepared.stream.capacity() > prepared.stream.size() + prepared.stream.size() / 4) prepared.stream.shrink_to_fit();
  }
  PrepareScratch::keep_small(stream);
  prepared.ready = true;
  return prepared;
}

EncodedEntry encode_entry(const PreparedFile& prepared, std::span<const uint8_t> source, EntryRecord& record) {
  record.orig_size = prepared.size;
  record.crc32 = prepared.crc32;
  record.last_byte = prepared.last_byte;
  record.method = prepared.size > 0 ? method_of(prepared.path) : uint8_t{METHOD_RAW};
  record.side_length = static_cast<uint16_t>(prepared.side.size());
  if (prepared.raw) record.method = METHOD_RAW;
  const EncodedEntry entry{prepared.side, prepared.raw ? source : std::span<const uint8_t>(prepared.stream)};
  record.comp_size = static_cast<int32_t>(entry.payload.size());
  return entry;
}

}  // namespace ixo
