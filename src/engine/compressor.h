// compress_stream: LZ77 with one-step lazy matching, every token coded with one adaptive Huffman tree.
#pragma once

#include <cstdint>

#include "engine/engine_hooks.h"
#include "support/byte_stream.h"

namespace ixo {

// Compresses everything `input` delivers (until a block shorter than 4096 bytes) into
// `output`. Each input block read is reported to hooks.on_input_block and each output
// block written to hooks.on_output_block, both with mode 0. Returns the length of the
// stream in bytes: even, at least 2. All memory is taken for the run and given back.
int32_t compress_stream(ByteSource& input, ByteSink& output, const EngineHooks& hooks);

}  // namespace ixo
