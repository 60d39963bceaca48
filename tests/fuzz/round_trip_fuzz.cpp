// Fuzz target: filter, compress, decompress and unfilter arbitrary bytes; the result must be the input.
//
// Input: the bytes to store, then one selector byte: bits 0-1 choose the filter (0 none,
// 1 the text preprocessor when the bytes are text, else none, 2 the delta filter, 3 the
// column transposition, block by block), bit 2 set turns the delta filter's candidate
// distances off. Properties: the compressed stream is even and at least 2 bytes long,
// compressing the same bytes twice gives the same stream, and every stage is undone
// exactly.
#include <cstdint>
#include <span>
#include <vector>

#include "common/stream_restore.h"
#include "engine/memory_compression.h"
#include "filters/delta_filter.h"
#include "filters/text_filter.h"
#include "filters/transposition.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t selector = data[size - 1];
  const std::span<const uint8_t> file(data, size - 1);
  const std::vector<uint8_t> original(file.begin(), file.end());

  enum class Filter { none, text, delta, transposition };
  Filter filter = static_cast<Filter>(selector & 3);
  if (filter == Filter::text && !ixo::is_text(file)) filter = Filter::none;

  std::vector<uint8_t> filtered;
  std::vector<uint8_t> side;
  switch (filter) {
    case Filter::none: filtered = original; break;
    case Filter::text: filtered = ixo::text_encode(file); break;
    case Filter::delta: {
      ixo::DeltaEncoded encoded = ixo::delta_encode(file, (selector & 4) == 0);
      filtered = std::move(encoded.filtered);
      side = std::move(encoded.side);
      break;
    }
    case Filter::transposition: filtered = ixo::transpose_encode(file); break;
  }

  const std::vector<uint8_t> stream = ixo::compress_bytes(filtered);
  FUZZ_CHECK(stream.size() >= 2 && stream.size() % 2 == 0);
  FUZZ_CHECK(ixo::compress_bytes(filtered) == stream);
  FUZZ_CHECK(ixo::test::restored_bytes(stream) == filtered);

  std::vector<uint8_t> restored;
  switch (filter) {
    case Filter::none: restored = filtered; break;
    case Filter::text: restored = ixo::text_decode(filtered); break;
    case Filter::delta: restored = ixo::delta_decode(filtered, side); break;
    case Filter::transposition: restored = ixo::transpose_decode(filtered); break;
  }
  FUZZ_CHECK(restored == original);
  return 0;
}
