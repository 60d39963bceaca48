// decompress_stream: restores the bytes of a compressed stream.
#pragma once

#include <cstdint>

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

}  // namespace ixo
