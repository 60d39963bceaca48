// In-memory restore of one entry: the engine and the filters' in-memory forms, checked against what the file forms would do.
#include "archive/restore_prepare.h"

#include <algorithm>
#include <span>
#include <utility>

#include "engine/decompressor.h"
#include "engine/engine_hooks.h"
#include "filters/delta_filter.h"
#include "filters/text_filter.h"
#include "filters/transposition.h"
#include "support/crc32.h"
#include "support/memory_byte_stream.h"

namespace ixo {
namespace {

void record_report(std::vector<ProgressRun>& runs, int32_t count) {
  if (!runs.empty() && runs.back().count == count) {
    ++runs.back().times;
  } else {
    runs.push_back({count, 1});
  }
}

// Decodes the text blocks the file decoder would read (TEXT_DECODE_BLOCK bytes each), as
// long as the text stays within `limit` bytes; false when it would grow beyond.
bool decode_text(std::span<const uint8_t> coded, std::size_t limit, MemoryRestore& entry) {
  // Each block writes whole 4-byte groups: room for the last block's groups past the limit.
  std::vector<uint8_t> text(limit + 4 * static_cast<std::size_t>(TEXT_DECODE_BLOCK) + 3);
  std::size_t length = 0;
  for (std::size_t start = 0; start < coded.size(); start += TEXT_DECODE_BLOCK) {
    const auto block = coded.subspan(start, std::min<std::size_t>(TEXT_DECODE_BLOCK, coded.size() - start));
    length += static_cast<std::size_t>(text_decode_block(block, text.data() + length));
    if (length > limit) return false;
  }
  text.resize(length);
  entry.restored = std::move(text);
  return true;
}

}  // namespace

std::size_t distance_blocks(std::size_t size) {
  return size / DELTA_BLOCK + (size % DELTA_BLOCK > static_cast<std::size_t>(DELTA_SHORT_BLOCK) ? 1 : 0);
}

RestoreKind restore_kind(const EntryRecord& record) {
  switch (record.method) {
    case METHOD_RAW: return RestoreKind::raw;
    case METHOD_DATA:
      if (record.orig_size == TRANSPOSE_SIZE) return RestoreKind::transposed;
      return record.side_length != 0 ? RestoreKind::delta : RestoreKind::plain;
    case METHOD_TEXT: return RestoreKind::text;
    default: return RestoreKind::unknown;
  }
}

MemoryRestore restore_in_memory(const EntryRecord& record, std::vector<uint8_t> side, std::vector<uint8_t> payload,
                                bool keep_decompressed) {
  MemoryRestore entry;
  const RestoreKind kind = restore_kind(record);
  if (kind == RestoreKind::raw) {
    entry.restored = std::move(payload);
    entry.crc = crc32_of(entry.restored);
    entry.exact = true;
    return entry;
  }
  if (kind == RestoreKind::unknown || record.orig_size <= 0) return entry;
  // A sound stream restores at most orig_size bytes (the text preprocessor only expands).
  const auto limit = static_cast<std::size_t>(record.orig_size);
  MemorySink restored;
  restored.bytes().reserve(limit);
  BoundedSink sink(restored, static_cast<int64_t>(limit));
  {
    EngineHooks hooks;
    hooks.on_output_block = [&entry](int32_t count, uint8_t) { record_report(entry.progress, count); };
    MemorySource source(payload);
    decompress_stream(source, sink, hooks);
  }
  payload = std::vector<uint8_t>();
  if (sink.exceeded()) return entry;
  std::vector<uint8_t>& decompressed = restored.bytes();
  switch (kind) {
    case RestoreKind::transposed: entry.restored = transpose_decode(decompressed); break;
    case RestoreKind::delta:
      // The file decoder stops the program when the side file runs out.
      if (side.size() < distance_blocks(decompressed.size())) return entry;
      entry.restored = delta_decode(decompressed, side);
      break;
    case RestoreKind::plain: entry.restored = keep_decompressed ? decompressed : std::move(decompressed); break;
    case RestoreKind::text:
      if (!decode_text(decompressed, limit, entry)) return entry;
      break;
    case RestoreKind::raw:
    case RestoreKind::unknown: break;
  }
  if (keep_decompressed) entry.decompressed = std::move(decompressed);
  entry.crc = crc32_of(entry.restored);
  entry.exact = true;
  return entry;
}

uint32_t crc32_append_byte(uint32_t crc, uint8_t byte) {
  uint32_t value = ~crc;
  crc32_update(value, &byte, 1);
  return crc32_final(value);
}

}  // namespace ixo
