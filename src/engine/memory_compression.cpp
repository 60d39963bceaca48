// compress_bytes over MemorySource and MemorySink.
#include "engine/memory_compression.h"

#include <utility>

#include "engine/compressor.h"
#include "support/memory_byte_stream.h"

namespace ixo {

std::vector<uint8_t> compress_bytes(std::span<const uint8_t> data, const EngineHooks& hooks,
                                    const std::optional<ParallelSearch>& search, Compressor* engine) {
  std::vector<uint8_t> stream;
  compress_bytes(data, stream, hooks, search, engine);
  return stream;
}

void compress_bytes(std::span<const uint8_t> data, std::vector<uint8_t>& stream, const EngineHooks& hooks,
                    const std::optional<ParallelSearch>& search, Compressor* engine) {
  MemorySource source(data);
  MemorySink sink;
  stream.clear();
  // Typical text compresses to under half; growth beyond is amortised by the vector.
  stream.reserve(data.size() / 2 + 16);
  sink.bytes().swap(stream);
  compress(source, sink, hooks, search, engine);
  sink.bytes().swap(stream);
}

}  // namespace ixo
