// In-memory restore of one entry: the entry decoder on one thread, between buffers in memory.
#include "cli/restore/restore_prepare.h"

#include <utility>

#include "engine/engine_hooks.h"
#include "support/memory_byte_stream.h"

namespace ixo {
MemoryRestore restore_in_memory(const EntryRecord& record, std::span<const uint8_t> side,
                                std::vector<uint8_t> payload, Decompressor& engine) {
  MemoryRestore entry;
  const RestoreKind kind = restore_kind(record);
  if (kind == RestoreKind::unknown || (kind != RestoreKind::raw && record.orig_size <= 0)) return entry;
  if (!side_data_covers(record, side.size())) return entry;
  if (kind == RestoreKind::raw) {
    // The payload is the file, taken as it is.
    ChecksumSink checksum(nullptr);
    checksum.write_block(payload.data(), static_cast<int32_t>(payload.size()));
    entry.result = decoded_result(record, true, checksum);
    entry.restored = std::move(payload);
    entry.exact = true;
    return entry;
  }
  MemorySink restored;
  restored.bytes().reserve(static_cast<std::size_t>(record.orig_size));
  EngineHooks hooks;
  hooks.on_output_block = [&entry](int32_t count, uint8_t) { entry.progress.record(count); };
  MemorySource source(payload);
  entry.result = decode_entry(record, source, side, restored, hooks, DecodeThreads::one, &engine);
  // Another length or CRC is the verdict's to show, but not a stream that outgrew its size.
  if (!entry.result.within_size) return entry;
  entry.restored = std::move(restored.bytes());
  entry.exact = true;
  return entry;
}

}  // namespace ixo
