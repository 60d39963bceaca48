// compress_stream: LZ77 with one-step lazy matching, every token coded with one adaptive Huffman tree.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "engine/engine_hooks.h"
#include "engine/parallel_compressor.h"
#include "support/byte_stream.h"

namespace ixo {

// Compresses everything `input` delivers (until a block shorter than 4096 bytes) into
// `output`. Each input block read is reported to hooks.on_input_block and each output
// block written to hooks.on_output_block, both with mode 0. Returns the length of the
// stream in bytes: even, at least 2. All memory is taken for the run and given back.
int32_t compress_stream(ByteSource& input, ByteSink& output, const EngineHooks& hooks);

// The serial compressor's tables (code tree, match finder, input buffer), kept from one
// stream to the next so that a worker compressing many small files allocates and clears
// them once: each run resets only what the previous one touched, and gives exactly the
// stream a fresh compress_stream gives. The tables are allocated at the first run (a
// shortage stops the program there, as compress_stream does). One run at a time.
class Compressor {
 public:
  Compressor();
  ~Compressor();
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;

  // compress_stream over these tables.
  int32_t compress_stream(ByteSource& input, ByteSink& output, const EngineHooks& hooks);

  struct Tables;

 private:
  std::unique_ptr<Tables> tables_;  // null until the first run
};

// The entry to compression over streams: the serial reference (compress_stream, over
// `engine`'s tables when given) without `search`, else the parallel search
// (compress_stream_parallel): the same stream either way.
int32_t compress(ByteSource& input, ByteSink& output, const EngineHooks& hooks,
                 const std::optional<ParallelSearch>& search = std::nullopt, Compressor* engine = nullptr);

}  // namespace ixo
