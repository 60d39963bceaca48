// The bytes a compressed stream restores to, through decompress_stream as every restore runs it.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "engine/decompressor.h"
#include "engine/engine_hooks.h"
#include "support/memory_byte_stream.h"

namespace ixo::test {

// The bytes `stream` restores to (up to its end symbol, or as far as it goes).
inline std::vector<uint8_t> restored_bytes(std::span<const uint8_t> stream) {
  MemorySource source(stream);
  MemorySink sink;
  decompress_stream(source, sink, EngineHooks{});
  return std::move(sink.bytes());
}

}  // namespace ixo::test
