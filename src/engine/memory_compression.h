// compress_bytes: the compressor over buffers in memory.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/engine_hooks.h"
#include "engine/parallel_compressor.h"

namespace ixo {

// The compressed stream of `data`, byte for byte what compress_file writes for a file
// holding `data`.
std::vector<uint8_t> compress_bytes(std::span<const uint8_t> data);

// The same stream, with every block the compressor reads reported to hooks.on_input_block
// (mode 0); a report that throws stops the run.
std::vector<uint8_t> compress_bytes(std::span<const uint8_t> data, const EngineHooks& hooks);

// The same stream, with the match search spread over `search.workers` threads; `hooks`
// as above.
std::vector<uint8_t> compress_bytes(std::span<const uint8_t> data, const ParallelSearch& search,
                                    const EngineHooks& hooks = {});

}  // namespace ixo
