// decompress_stream: restores the bytes of a compressed stream.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/engine_hooks.h"
#include "support/byte_stream.h"

namespace ixo {

// Decodes the stream `input` delivers and writes the restored bytes to `output` in
// blocks of 4096. Each input block read is reported to hooks.on_input_block and each
// output block written to hooks.on_output_block, both with mode 1. Decoding ends at the
// end symbol, or where the stream's bits run out (a match whose extra bits are cut off is
// dropped), or once `output` wants no more bytes. Damaged data restores wrong bytes but never reaches outside the window.
// Returns the sum of the counts the output block writes returned; `reached_end_symbol`,
// when given, tells whether decoding ended at the end symbol (a whole stream does).
int32_t decompress_stream(ByteSource& input, ByteSink& output, const EngineHooks& hooks,
                          bool* reached_end_symbol = nullptr);

// The decompressor's tables (code tree, window and output buffer), kept from one stream to
// the next so that a worker restoring many small entries allocates and clears them once:
// each run resets only what the previous one touched, and restores exactly what a fresh
// decompress_stream restores. The tables are allocated at the first run (a shortage stops
// the program there, as decompress_stream does). One run at a time.
class Decompressor {
 public:
  Decompressor();
  ~Decompressor();
  Decompressor(const Decompressor&) = delete;
  Decompressor& operator=(const Decompressor&) = delete;

  // decompress_stream over these tables.
  int32_t decompress_stream(ByteSource& input, ByteSink& output, const EngineHooks& hooks,
                            bool* reached_end_symbol = nullptr);

  struct Tables;

 private:
  std::unique_ptr<Tables> tables_;  // null until the first run
};

}  // namespace ixo
