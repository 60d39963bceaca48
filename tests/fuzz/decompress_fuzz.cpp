// Fuzz target: decompress_stream on arbitrary bytes, with hooks and a capped sink and without.
//
// Properties: no sanitizer report; output comes in blocks of at most 4096 bytes, and the
// result and the progress reports agree with what was written; a run without hooks into
// a plain sink restores the same bytes. Output is capped so that a stream of long matches
// cannot make one input slow.
#include <cstdint>
#include <span>
#include <vector>

#include "common/stream_restore.h"
#include "engine/decompressor.h"
#include "fuzz_check.h"
#include "support/memory_byte_stream.h"

namespace {

constexpr std::size_t OUTPUT_CAP = std::size_t{4} << 20;

// Thrown by the sink once the cap is passed; ends the run through the engine's unwinding.
struct OutputCapReached {};

// Keeps what the decompressor writes and checks the size of every block.
class CappedSink : public ixo::ByteSink {
 public:
  int32_t write_block(const uint8_t* data, int32_t count) override {
    FUZZ_CHECK(count >= 0 && count <= 4096);
    if (bytes_.size() + static_cast<std::size_t>(count) > OUTPUT_CAP) throw OutputCapReached{};
    bytes_.insert(bytes_.end(), data, data + count);
    return count;
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;  // everything written so far
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> stream(data, size);
  ixo::MemorySource source(stream);
  CappedSink sink;
  int64_t reported_in = 0;
  int64_t reported_out = 0;
  ixo::EngineHooks hooks;
  hooks.on_input_block = [&reported_in](int32_t count, uint8_t mode) {
    FUZZ_CHECK(mode == 1 && count > 0);
    reported_in += count;
  };
  hooks.on_output_block = [&reported_out](int32_t count, uint8_t mode) {
    FUZZ_CHECK(mode == 1 && count >= 0);
    reported_out += count;
  };
  int32_t restored = 0;
  try {
    restored = ixo::decompress_stream(source, sink, hooks);
  } catch (const OutputCapReached&) {
    return 0;
  }
  FUZZ_CHECK(static_cast<std::size_t>(restored) == sink.bytes().size());
  FUZZ_CHECK(static_cast<std::size_t>(reported_out) == sink.bytes().size());
  FUZZ_CHECK(reported_in <= static_cast<int64_t>(size));
  FUZZ_CHECK(ixo::test::restored_bytes(stream) == sink.bytes());
  return 0;
}
