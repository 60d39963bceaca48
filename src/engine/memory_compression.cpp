// compress_bytes over MemorySource and MemorySink.
#include "engine/memory_compression.h"

#include <utility>

#include "engine/compressor.h"
#include "support/memory_byte_stream.h"

namespace ixo {

std::vector<uint8_t> compress_bytes(std::span<const uint8_t> data, const EngineHooks& hooks,
                                    const std::optional<ParallelSearch>& search, Compressor* engine) {
  MemorySource source(data);
  MemorySink sink;
  // Typical text compresses to under half; growth beyond is amortised by the vector.
  sink.bytes().reserve(data.size() / 2 + 16);
  compress(source, sink, hooks, search, engine);
  return std::move(sink.bytes());
}

}  // namespace ixo
